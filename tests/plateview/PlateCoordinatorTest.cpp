// The coordinator's update cycle without pixels: what a canvas value rebuilds, adjusts or leaves alone.
#include "PlateTestSupport.h"

#include "plateview/PlateCoordinator.h"
#include "plateview/PlateGeometry.h"
#include "plateview/PlateRules.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

using testing::boxMesh;
using testing::snapshotOf;

// Counts everything that would create, remove or move something in the scene.
struct SceneChanges {
    // The baseline is taken here: the spies record from now on and the counters are copied. Build
    // it after the setup updates have settled, or their late signals count as changes.
    explicit SceneChanges(PlateCoordinator& coordinator)
        : coordinator_(coordinator)
        , objectResets(coordinator.objectNodeModel(), &QAbstractItemModel::modelReset)
        , objectEdits(coordinator.objectNodeModel(), &QAbstractItemModel::dataChanged)
        , chunkResets(coordinator.toolpathChunkModel(), &QAbstractItemModel::modelReset)
        , chunkEdits(coordinator.toolpathChunkModel(), &QAbstractItemModel::dataChanged)
        , bed(&coordinator, &PlateCoordinator::bedChanged)
        , poses(coordinator.camera(), &PlateCamera::poseChanged)
        , framings(coordinator.camera()->framingCount())
        , geometryBuilds(coordinator.objectGeometryBuildCount())
        , toolpathBuilds(coordinator.toolpathBuildCount())
    {
    }
    // Signals and counters are both needed: a spy sees what reached the models, while a counter
    // also gives away geometry that was built again without any signal.
    bool none() const
    {
        return objectResets.isEmpty() && objectEdits.isEmpty() && chunkResets.isEmpty() && chunkEdits.isEmpty() &&
               bed.isEmpty() && poses.isEmpty() && coordinator_.camera()->framingCount() == framings &&
               coordinator_.objectGeometryBuildCount() == geometryBuilds &&
               coordinator_.toolpathBuildCount() == toolpathBuilds;
    }
    // Held by reference, so the coordinator has to outlive this object. Members are initialised in
    // the order of their declaration here.
    PlateCoordinator& coordinator_;
    QSignalSpy objectResets, objectEdits, chunkResets, chunkEdits, bed, poses;
    int framings, geometryBuilds, toolpathBuilds;
};

// The revision stays 1 unless a test passes another, so two values made with the default look like
// the same scene to the coordinator.
SceneCanvasValue plateWith(std::vector<SceneMesh> objects, std::int64_t revision = 1)
{
    SceneCanvasValue value;
    value.objects = std::move(objects);
    value.sceneRevision = revision;
    return value;
}

bool waitForToolpath(PlateCoordinator& coordinator)
{
    // Runs the event loop until nothing is pending, for at most 10 seconds. A timeout returns
    // false, which is why callers wrap it in ASSERT_TRUE.
    return QTest::qWaitFor([&] { return !coordinator.toolpathPending(); }, 10000);
}

TEST(PlateCoordinator, StartsWithTheM5BedAndTheStartFraming)
{
    PlateCoordinator coordinator;
    EXPECT_EQ(coordinator.lastPrinterID(), "m5");
    EXPECT_EQ(coordinator.bedBuildCount(), 1);
    const QVector3D position = coordinator.camera()->position();
    // The expected pose comes from the same rule with centre (0, 40, 0) and radius 120, so this
    // checks which framing is used at the start, not the formula.
    const Vec3f expected = PlateRules::framedCameraPosition({0, 40, 0}, 120);
    EXPECT_NEAR(position.x(), expected.x, 1e-3);
    EXPECT_NEAR(position.y(), expected.y, 1e-3);
    EXPECT_NEAR(position.z(), expected.z, 1e-3);
    // It looks at the framed centre.
    const QVector3D forward = coordinator.camera()->rotation().rotatedVector({0, 0, -1});
    const QVector3D toCenter = (QVector3D(0, 40, 0) - position).normalized();
    EXPECT_NEAR(QVector3D::dotProduct(forward, toCenter), 1, 1e-5);
    // The focus is a separate value from the start pose above: centre height 30 instead of 40 and
    // radius 100 instead of 120.
    EXPECT_EQ(coordinator.focusCenter(), (Vec3f{0, 30, 0}));
    EXPECT_EQ(coordinator.focusRadius(), 100);
}

TEST(PlateCoordinator, IdenticalUpdatesChangeNothing)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value = plateWith({snapshotOf(boxMesh({20, 20, 20})), snapshotOf(boxMesh({5, 5, 5}))});
    value.selectedObjectID = value.objects[0].id;
    value.gcode = testing::squaresDocument(3);
    value.gcodeRevision = 4;
    value.layerIndex = 2;
    value.showTravel = true;
    value.resetToken = 2;
    coordinator.update(value);
    // Toolpath buffers arrive later than update() returns. Without this wait they would reset the
    // chunk model while the changes are being counted.
    ASSERT_TRUE(waitForToolpath(coordinator));
    QTest::qWait(PlateCamera::restMilliseconds + 50); // let the framing settle

    SceneChanges changes(coordinator);
    // Twice, so that a change which only shows on the second repeat is caught as well.
    coordinator.update(value);
    coordinator.update(value);
    EXPECT_TRUE(changes.none());
    EXPECT_EQ(coordinator.objectNodeModel()->rowCount(), 2);
}

TEST(PlateCoordinator, MovesOfTheSameRevisionMoveNodesWithoutNewGeometry)
{
    PlateCoordinator coordinator;
    const auto mesh = boxMesh({20, 10, 4});
    SceneCanvasValue value = plateWith({snapshotOf(mesh)});
    coordinator.update(value);
    // Kept as a pointer: the same address after the move means that the node still draws the same
    // geometry object.
    const QQuick3DGeometry* geometry = coordinator.objectNodeModel()->rows()[0].geometry;

    SceneChanges changes(coordinator);
    // The value is edited in place and sceneRevision stays 1, which marks this as a move and not
    // as a new scene.
    value.objects[0].offsetX = 42.5;
    ObjectSettings spun;
    spun.rotationZ = 90;
    value.objects[0].orientation = ObjectMath::quaternion(spun.rotation());
    coordinator.update(value);
    const ObjectNodeModel::Row& row = coordinator.objectNodeModel()->rows()[0];
    // x is the new offset. The 2 is half the box's height of 4, which a turn about z leaves as it
    // is.
    EXPECT_EQ(row.position, QVector3D(42.5f, 0, 2));
    // A quarter turn about z takes the x axis to the y axis, so y comes out as 1.
    EXPECT_NEAR(row.rotation.rotatedVector({1, 0, 0}).y(), 1, 1e-6);
    EXPECT_EQ(row.geometry, geometry);
    EXPECT_TRUE(changes.objectResets.isEmpty());
    // Offset and orientation changed together and still give a single dataChanged.
    EXPECT_EQ(changes.objectEdits.count(), 1);
    EXPECT_EQ(coordinator.objectGeometryBuildCount(), changes.geometryBuilds);
    EXPECT_EQ(coordinator.camera()->framingCount(), changes.framings); // no re-framing for a move
}

TEST(PlateCoordinator, NewRevisionRebuildsNodesButKeepsTheBuffersOfKnownMeshes)
{
    PlateCoordinator coordinator;
    // The same shared mesh goes into both revisions, which is what lets its buffers be found
    // again.
    const auto first = boxMesh({20, 20, 20});
    coordinator.update(plateWith({snapshotOf(first)}, 1));
    EXPECT_EQ(coordinator.objectGeometryBuildCount(), 1);
    QSignalSpy resets(coordinator.objectNodeModel(), &QAbstractItemModel::modelReset);
    coordinator.update(plateWith({snapshotOf(first), snapshotOf(boxMesh({1, 2, 3}))}, 2));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(coordinator.objectNodeModel()->rowCount(), 2);
    // One build for each distinct mesh: the second revision adds just the 1 × 2 × 3 box. Building
    // everything again would give 3.
    EXPECT_EQ(coordinator.objectGeometryBuildCount(), 2);
    // The mesh framing: two objects, the taller decides the centre.
    EXPECT_EQ(coordinator.focusCenter(), (Vec3f{0, 8, 0}));
    // The centre height of 8 goes with the 20 mm cube; a 40 mm cube gives 16 in
    // ClearingThePreviewShowsTheObjectsAndFramesThem.
    EXPECT_EQ(coordinator.focusRadius(), 18);
}

TEST(PlateCoordinator, UndrawableMeshesAreSkippedAndIgnoredBySelection)
{
    PlateCoordinator coordinator;
    // A copy of its own, because the index below is overwritten.
    auto broken = std::make_shared<MeshData>(*boxMesh({1, 1, 1}));
    broken->indices[0] = 999; // points past the positions
    SceneCanvasValue value = plateWith({snapshotOf(broken), snapshotOf(boxMesh({3, 3, 3}))});
    // The selection names the object that gets no node.
    value.selectedObjectID = value.objects[0].id;
    coordinator.update(value);
    // From here on rows and objects no longer line up: row 0 is objects[1]. ASSERT, since the next
    // lines index row 0.
    ASSERT_EQ(coordinator.objectNodeModel()->rowCount(), 1);
    EXPECT_EQ(coordinator.objectNodeModel()->rows()[0].objectId,
              QString::fromStdString(value.objects[1].id.toString()));
    // The selected object is number 0 in the value, and so is this row in the model. It stays
    // unselected because the match goes by id and not by position.
    EXPECT_FALSE(coordinator.objectNodeModel()->rows()[0].selected);
}

TEST(PlateCoordinator, SelectionRecoloursOnlyWhatChanged)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value = plateWith({snapshotOf(boxMesh({5, 5, 5})), snapshotOf(boxMesh({6, 6, 6}))});
    coordinator.update(value);
    // Reads the rows anew on each call, so it also holds after a rebuild has replaced them.
    auto selected = [&](int row) {
        return coordinator.objectNodeModel()->rows()[static_cast<std::size_t>(row)].selected;
    };
    value.selectedObjectID = value.objects[0].id;
    coordinator.update(value);
    EXPECT_TRUE(selected(0));
    EXPECT_FALSE(selected(1));
    value.selectedObjectID = value.objects[1].id;
    coordinator.update(value);
    EXPECT_FALSE(selected(0));
    EXPECT_TRUE(selected(1));
    // An empty selection has to clear the old colour too, not just leave it.
    value.selectedObjectID.reset();
    coordinator.update(value);
    EXPECT_FALSE(selected(0));
    EXPECT_FALSE(selected(1));
    // After a rebuild the same id still colours the new nodes.
    value.selectedObjectID = value.objects[1].id;
    coordinator.update(value);
    // The selected id is the same as in the update before; only the revision is new. The selection
    // has to be applied to the rebuilt rows all the same, so comparing ids alone would not be
    // enough.
    value.sceneRevision = 2;
    coordinator.update(value);
    EXPECT_TRUE(selected(1));
}

TEST(PlateCoordinator, PrinterSwitchRebuildsOnlyTheBed)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value = plateWith({snapshotOf(boxMesh({5, 5, 5}))});
    coordinator.update(value);
    const QQuick3DGeometry* m5Slab = coordinator.bedSlab();
    SceneChanges changes(coordinator);
    // The id, then width and depth in mm, with the bed centred on the origin: x runs from -150 to
    // 150 and z from -100 to 100.
    value.printer = {"wide", 300, 200};
    coordinator.update(value);
    EXPECT_EQ(coordinator.bedBuildCount(), 2);
    EXPECT_NE(coordinator.bedSlab(), m5Slab);
    EXPECT_TRUE(changes.objectResets.isEmpty());
    EXPECT_EQ(coordinator.minorGrid()->segments().front().first.x, -140.0f); // −150 + 10
    // The outline lies 2 mm inside the edge, -150 + 2 and -100 + 2, and 0.04 above the origin's
    // height.
    EXPECT_EQ(coordinator.outline()->segments().front().first, (Vec3f{-148, 0.04f, -98}));
    coordinator.update(value);
    EXPECT_EQ(coordinator.bedBuildCount(), 2);
    value.printer = {"m5", 235, 235};
    coordinator.update(value);
    // Going back to a bed that was built before is a third build; the first one isn't kept for
    // reuse.
    EXPECT_EQ(coordinator.bedBuildCount(), 3);
    // The same rule with the other width: -235 / 2 + 10 = -107.5.
    EXPECT_EQ(coordinator.minorGrid()->segments().front().first.x, -107.5f);
}

TEST(PlateCoordinator, LayerIndexRoundsToTheShownLayers)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value;
    value.gcode = testing::squaresDocument(5);
    value.gcodeRevision = 1;
    // A half rounds up, and 9 is cut to the five layers there are. The cases run on one
    // coordinator, so the step from 3 to 0 also checks that shown layers are hidden again.
    const struct {
        double layerIndex;
        int shown;
    } cases[] = {{2.4, 2}, {2.5, 3}, {0, 0}, {1, 1}, {5, 5}, {9, 5}};
    for (const auto& c : cases) {
        value.layerIndex = c.layerIndex;
        coordinator.update(value);
        // With a count of 3, layers 0, 1 and 2 are shown. There is no wait for the buffers:
        // layerShown answers as soon as update() returns.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(coordinator.layerShown(static_cast<std::size_t>(i)), i < c.shown)
                << c.layerIndex << " layer " << i;
    }
    // While a toolpath is set, the objects are hidden, even at a layer count of 0.
    EXPECT_TRUE(coordinator.modelRootHidden());
}

TEST(PlateCoordinator, ScrubsCloserThanAThousandthAreIgnored)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value;
    value.gcode = testing::squaresDocument(5);
    value.gcodeRevision = 1;
    // Just below the rounding border: 2.4995 shows two layers, so layer 2 is the first hidden one.
    value.layerIndex = 2.4995;
    coordinator.update(value);
    EXPECT_FALSE(coordinator.layerShown(2));
    value.layerIndex = 2.5004; // would round to 3, but moved by less than 0.001
    coordinator.update(value);
    EXPECT_FALSE(coordinator.layerShown(2));
    // The distance is measured from the last value that was applied, 2.4995, and comes to 0.0015.
    // Measured from the ignored 2.5004 it would be 0.0006, and a slow drag could creep on without
    // the view ever following.
    value.layerIndex = 2.501;
    coordinator.update(value);
    EXPECT_TRUE(coordinator.layerShown(2));
}

TEST(PlateCoordinator, TravelFollowsItsSwitchWithoutNewBuffers)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value;
    value.gcode = testing::squaresDocument(4);
    value.gcodeRevision = 1;
    value.layerIndex = 3;
    coordinator.update(value);
    ASSERT_TRUE(waitForToolpath(coordinator));
    // Read after the wait, when the uploads of the new document are done, so that a later
    // difference can only come from the steps below.
    const int uploads = coordinator.toolpathUploadCount();
    // Counts the chunk rows that are both travel and shown; the bool adds 0 or 1.
    auto travelChunksShown = [&] {
        int shown = 0;
        for (const ToolpathChunkModel::Row& row : coordinator.toolpathChunkModel()->rows())
            shown += row.travel && row.shown;
        return shown;
    };
    EXPECT_FALSE(coordinator.travelShown(0));
    EXPECT_EQ(travelChunksShown(), 0);
    value.showTravel = true;
    coordinator.update(value);
    // Travel stops one layer earlier than one might expect: at layer index 3 the moves of layers 0
    // to 2 are shown and those of layer 3 are not.
    EXPECT_TRUE(coordinator.travelShown(2));
    EXPECT_FALSE(coordinator.travelShown(3)); // at L, not below it
    EXPECT_EQ(travelChunksShown(), 1);
    // Down to 1 and up to 4, so both hiding and showing layers are covered by the upload check.
    value.layerIndex = 1;
    coordinator.update(value);
    value.layerIndex = 4;
    coordinator.update(value);
    EXPECT_EQ(coordinator.toolpathUploadCount(), uploads); // scrubbing and the switch upload nothing
    EXPECT_EQ(coordinator.shownLayerCount(), 4);
}

TEST(PlateCoordinator, NewDocumentWithTheSameLayerCountShowsAtOnce)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value;
    value.gcode = testing::squaresDocument(3);
    value.gcodeRevision = 1;
    value.layerIndex = 3;
    coordinator.update(value);
    ASSERT_TRUE(waitForToolpath(coordinator));
    // A different document with the same three layers: the layer count alone can't tell the two
    // apart, the revision does.
    value.gcode = testing::squaresDocument(3, 20);
    value.gcodeRevision = 2;
    coordinator.update(value);
    // Checked before the wait on purpose: the shown layers must carry over to the new document
    // while its buffers are still pending.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(coordinator.layerShown(i));
    ASSERT_TRUE(waitForToolpath(coordinator));
    ASSERT_FALSE(coordinator.toolpathChunkModel()->rows().empty());
    // showTravel was left off, so the extrusion chunks are shown and the travel chunks are present
    // but hidden.
    for (const ToolpathChunkModel::Row& row : coordinator.toolpathChunkModel()->rows())
        EXPECT_EQ(row.shown, !row.travel);
    // Four extrusions and one travel move a layer, 15 in total; hidden travel counts as well.
    EXPECT_EQ(coordinator.toolpathSegments(), 3u * 5);
}

TEST(PlateCoordinator, ClearingThePreviewShowsTheObjectsAndFramesThem)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value = plateWith({snapshotOf(boxMesh({40, 40, 40}))});
    value.gcode = testing::squaresDocument(2);
    value.gcodeRevision = 1;
    value.layerIndex = 2;
    coordinator.update(value);
    EXPECT_TRUE(coordinator.modelRootHidden());
    // The 40 mm cube would put the centre at 16, as it does once the preview is gone.
    EXPECT_EQ(coordinator.focusCenter(), (Vec3f{0, 8, 0})); // the toolpath's framing won
    value.gcode.reset();
    value.gcodeRevision = 2;
    value.layerIndex = 0;
    coordinator.update(value);
    EXPECT_FALSE(coordinator.modelRootHidden());
    EXPECT_EQ(coordinator.layerCount(), 0u);
    EXPECT_EQ(coordinator.focusCenter(), (Vec3f{0, 16, 0}));
    // No wait here: clearing takes effect within update() itself.
    EXPECT_TRUE(coordinator.toolpathChunkModel()->rows().empty());
}

TEST(PlateCoordinator, ResetTokenReframes)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value;
    // A first update with the default token, so that whatever framing it causes is already in the
    // count.
    coordinator.update(value);
    const int framings = coordinator.camera()->framingCount();
    value.resetToken = 1;
    coordinator.update(value);
    EXPECT_EQ(coordinator.camera()->framingCount(), framings + 1);
    // The token is compared with the last one seen, so repeating a value that still carries 1 must
    // not frame again.
    coordinator.update(value);
    EXPECT_EQ(coordinator.camera()->framingCount(), framings + 1);
}

TEST(PlateCoordinator, LargePreviewsDrawReducedCopiesOnlyWhileMoving)
{
    PlateCoordinator coordinator;
    SceneCanvasValue value;
    // 120 layers of 4000 segments: over the reduction threshold, several chunks.
    auto document = std::make_shared<GCodeDocument>();
    for (int i = 0; i < 120; ++i) {
        GCodeLayer layer;
        layer.index = i;
        layer.z = 0.2f * static_cast<float>(i + 1);
        // The segments lie in 80 rows of 50, each 0.5 mm long with a gap of 0.5 mm to the next, so
        // none of them join. Every seventh is an outer perimeter, which gives the reduced copies
        // something to keep.
        for (int k = 0; k < 4000; ++k)
            layer.extrusions.push_back(testing::segment(
                {float(k % 50), layer.z, float(k / 50)}, {float(k % 50) + 0.5f, layer.z, float(k / 50)},
                k % 7 ? ExtrusionKind::infill : ExtrusionKind::externalPerimeter));
        document->layers.push_back(std::move(layer));
    }
    value.gcode = document;
    value.gcodeRevision = 1;
    value.layerIndex = 120;
    coordinator.update(value);
    ASSERT_TRUE(waitForToolpath(coordinator));
    // The first framing moves the camera as well, so the view has to come to rest before the full
    // chunks are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator.moving(); }, 2000));
    auto count = [&](bool reduced) {
        int shown = 0;
        for (const ToolpathChunkModel::Row& row : coordinator.toolpathChunkModel()->rows())
            shown += row.shown && row.reduced == reduced;
        return shown;
    };
    EXPECT_EQ(count(true), 0);
    const int fullAtRest = count(false);
    EXPECT_GT(fullAtRest, 10);
    coordinator.camera()->orbit(10, 0);
    ASSERT_TRUE(coordinator.moving());
    EXPECT_GE(count(true), 1);
    EXPECT_EQ(count(false), 1); // the chunk holding the top layer stays in full detail
    // The stand-ins stop below the first layer of that chunk.
    std::int64_t topChunkFirst = -1;
    // Exactly one full chunk is shown at this point, as checked above, so the loop finds its first
    // layer; -1 would mean that there was none.
    for (const ToolpathChunkModel::Row& row : coordinator.toolpathChunkModel()->rows())
        if (row.shown && !row.reduced)
            topChunkFirst = row.firstLayer;
    EXPECT_EQ(coordinator.standInLayerCount(), static_cast<double>(topChunkFirst));
    EXPECT_LE(topChunkFirst, 119);
    // Coming to rest needs no new update: the full chunks return by themselves once the camera has
    // stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator.moving(); }, 2000));
    EXPECT_EQ(count(true), 0);
    EXPECT_EQ(count(false), fullAtRest);
}

} // namespace
} // namespace vellomar
