// Opening models and editing the plate.
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace vellomar;
using namespace vellomar::testing;

namespace {
// Drives AppStore through opening, duplicating, removing, moving, rotating and laying down
// objects, then checks the list, the selection, the error message and the scene revision. Opening
// puts a placeholder in the list at once, and the load's outcome arrives later on the event loop.
// Tests that need a mesh or a size therefore wait for the loads first, while those about the
// loading state act straight after open. Where a revision is compared, it is read just before the
// step under test, so that only that step is counted. The names helper returns the object names in
// list order.
std::vector<std::string> names(const AppStore& store)
{
    std::vector<std::string> result;
    for (const SceneObject& object : store.objects())
        result.push_back(object.name);
    return result;
}
} // namespace

TEST(PlateEditing, UnsupportedFileIsRefusedWithItsName)
{
    AppStore store;
    const auto folder = freshFolder("unsupported");
    writeFile(folder / "part.step", "ISO-10303-21;");
    store.open(folder / "part.step");
    // Checked without waiting: the refusal happens inside open, before a placeholder is added, so
    // the scene revision is still 0.
    EXPECT_TRUE(store.objects().empty());
    EXPECT_EQ(store.sceneRevision(), 0);
    ASSERT_TRUE(store.errorMessage());
    EXPECT_EQ(*store.errorMessage(),
              QStringLiteral("“part.step” isn’t a supported model. Vellomar reads STL, OBJ and 3MF."));
}

TEST(PlateEditing, UpperCaseExtensionAndAwkwardNamesLoad)
{
    AppStore store;
    const auto folder = freshFolder("names");
    store.open(writeBox(folder / "Part.STL", 10, 20, 30));
    writeBox(folder / "my part & co.stl", 10, 10, 10);
    store.open(QUrl::fromLocalFile(QString::fromStdString((folder / "my part & co.stl").string())));
    // A dropped file whose name is not UTF-8 (Latin-1 "é") comes as a URL of its bytes.
    writeBox(folder / "caf\xe9.stl", 10, 10, 10);
    // The folder is percent-encoded with its slashes kept, while %E9 is added already encoded.
    // Going through QString instead would lose the raw byte, and the path would no longer match
    // the file on disk.
    store.open(
        QUrl::fromEncoded(QByteArray("file://") + QByteArray(folder.c_str()).toPercentEncoding("/") + "/caf%E9.stl"));
    ASSERT_TRUE(waitForLoads(store));
    EXPECT_FALSE(store.errorMessage()) << store.errorMessage()->toStdString();
    // The byte E9 alone is not valid UTF-8, so the shown name gets the replacement character
    // although the file itself was found by its bytes. The extension is dropped from the name in
    // either case.
    EXPECT_EQ(names(store), (std::vector<std::string>{"Part", "my part & co", "caf\uFFFD"}));
    const SceneObject& part = store.objects()[0];
    ASSERT_TRUE(part.mesh);
    // A box has six faces of two triangles each.
    EXPECT_EQ(part.mesh->triangleCount(), 12u);
    EXPECT_EQ(part.fileSize, static_cast<std::int64_t>(boxSTL(10, 20, 30).size()));
    EXPECT_NEAR(part.groundOffset, 15.0f, 1e-4f); // the centre sits half its height above the bed
}

TEST(PlateEditing, NamesAreMadeUniqueAndNewObjectsInheritTheSelection)
{
    AppStore store;
    const auto folder = freshFolder("unique");
    const auto bracket = writeBox(folder / "bracket.stl", 20, 20, 20);
    store.open(bracket);
    ASSERT_TRUE(waitForLoads(store));
    store.setLayerHeight(0.12);
    store.setInfill(40);
    store.setSupports(true);
    store.setSpeedScale(0.8);
    store.open(bracket); // inherits from the selected first object
    ASSERT_TRUE(waitForLoads(store));
    // The source here is "bracket 2", and its copy becomes "bracket 3", not "bracket 2 2": the
    // number is replaced, not added to.
    store.duplicateSelectedObject();
    EXPECT_EQ(names(store), (std::vector<std::string>{"bracket", "bracket 2", "bracket 3"}));
    for (const SceneObject& object : store.objects()) {
        EXPECT_EQ(object.settings.layerHeight, 0.12);
        EXPECT_EQ(object.settings.infill, 40);
        EXPECT_TRUE(object.settings.supports);
        EXPECT_EQ(object.settings.speedScale, 0.8);
    }
    EXPECT_EQ(store.selectedObjectID(), store.objects()[2].id);
}

TEST(PlateEditing, DuplicateGoesRightOfTheSourceAndStaysOnTheBed)
{
    AppStore store;
    const auto folder = freshFolder("duplicate");
    store.open(writeBox(folder / "block.stl", 40, 20, 10));
    ASSERT_TRUE(waitForLoads(store));
    // Read after the load has finished, so that the single step expected below belongs to the
    // duplicate alone.
    const auto revision = store.sceneRevision();
    store.duplicateSelectedObject();
    ASSERT_EQ(store.objects().size(), 2u);
    EXPECT_DOUBLE_EQ(store.objects()[1].settings.offsetX, 45); // 0 + 40 + 5
    // Comparing the mesh handles shows that the copy shares its source's mesh rather than holding
    // a second one.
    EXPECT_EQ(store.objects()[1].mesh, store.objects()[0].mesh);
    EXPECT_EQ(store.sceneRevision(), revision + 1);
    EXPECT_TRUE(store.needsSlice());
    // Each copy becomes the selection, so the next one is placed from it and not from the first
    // block. The limit is half the bed less half the block and 1 mm: 117.5 − 20 − 1 = 96.5.
    store.duplicateSelectedObject(); // 45 + 45 = 90, inside the 96.5 limit
    store.duplicateSelectedObject(); // 135 is pulled back to the edge
    EXPECT_DOUBLE_EQ(store.objects()[2].settings.offsetX, 90);
    EXPECT_DOUBLE_EQ(store.objects()[3].settings.offsetX, 96.5);
}

TEST(PlateEditing, LoadingObjectsCannotBeDuplicatedAndHoldTheirOffsetAtZero)
{
    AppStore store;
    const auto folder = freshFolder("loading");
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    // The outcome of the load is applied on the event loop, which does not run between these
    // lines, so the object is sure to be still loading for the two calls that follow.
    ASSERT_TRUE(store.isLoadingModel());
    store.duplicateSelectedObject();
    store.setOffsetX(30);
    EXPECT_EQ(store.objects().size(), 1u);
    EXPECT_EQ(store.objects()[0].settings.offsetX, 0);
    ASSERT_TRUE(waitForLoads(store));
}

TEST(PlateEditing, FailedLoadRemovesThePlaceholder)
{
    AppStore store;
    const auto folder = freshFolder("failed");
    store.open(writeBox(folder / "good.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    // The text is framed as an STL solid but has no triangles, so the extension is accepted and
    // the failure comes from the load, not from open.
    writeFile(folder / "bad.stl", "solid nothing\nendsolid nothing\n");
    store.open(folder / "bad.stl");
    // Taken after open, so the one step counted below is the removal of the placeholder and not
    // its arrival.
    const auto revision = store.sceneRevision();
    ASSERT_TRUE(waitForLoads(store));
    EXPECT_EQ(names(store), (std::vector<std::string>{"good"}));
    EXPECT_EQ(store.selectedObjectID(), store.objects()[0].id); // moved to the last remaining object
    EXPECT_EQ(store.sceneRevision(), revision + 1);
    ASSERT_TRUE(store.errorMessage());
    EXPECT_FALSE(store.errorMessage()->isEmpty());
}

TEST(PlateEditing, MissingFileHasNoSizeAndReportsTheSystemError)
{
    AppStore store;
    const auto folder = freshFolder("missing");
    store.open(folder / "gone.stl");
    // open does not refuse a missing file: the placeholder is listed with an empty size, and the
    // error only comes with the load's outcome.
    ASSERT_EQ(store.objects().size(), 1u);
    EXPECT_FALSE(store.objects()[0].fileSize);
    ASSERT_TRUE(waitForLoads(store));
    EXPECT_TRUE(store.objects().empty());
    EXPECT_FALSE(store.selectedObjectID());
    ASSERT_TRUE(store.errorMessage());
    EXPECT_TRUE(store.errorMessage()->contains(QStringLiteral("No such file"))) << store.errorMessage()->toStdString();
}

TEST(PlateEditing, RemovingMovesTheSelectionForward)
{
    AppStore store;
    const auto folder = freshFolder("remove");
    for (const char* name : {"a.stl", "b.stl", "c.stl"})
        store.open(writeBox(folder / name, 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    // Starting from the middle row covers both cases: removing index 1 of three leaves c at index
    // 1, and removing c leaves index 1 past the end, so the selection falls back to index 0.
    store.selectObject(store.objects()[1].id);
    store.removeSelectedObject();
    EXPECT_EQ(names(store), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(store.selectedObjectID(), store.objects()[1].id); // the one that followed
    store.removeSelectedObject();
    EXPECT_EQ(store.selectedObjectID(), store.objects()[0].id); // past the end: the new last
    // Face placing is switched on so that removing the last object can be seen to end it along
    // with the selection.
    store.beginPlaceOnFace();
    EXPECT_TRUE(store.isPlacingOnFace());
    store.removeSelectedObject();
    EXPECT_TRUE(store.objects().empty());
    EXPECT_FALSE(store.selectedObjectID());
    EXPECT_FALSE(store.isPlacingOnFace());
    EXPECT_FALSE(store.needsSlice());
}

TEST(PlateEditing, ClosingWhileLoadingAddsNothingBack)
{
    AppStore store;
    const auto folder = freshFolder("close");
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    store.closeModel();
    // Read after closing, so a late load result that touched the scene would show as a difference.
    const auto revision = store.sceneRevision();
    // Success here means that nothing happens, so there is no condition to wait for. The event
    // loop runs for a fixed 200 ms to give a late result the chance to be delivered.
    QTest::qWait(200);
    EXPECT_TRUE(store.objects().empty());
    EXPECT_EQ(store.sceneRevision(), revision);
    EXPECT_FALSE(store.needsSlice());
}

TEST(PlateEditing, FailureOfAClosedLoadStillCountsAndNotifies)
{
    AppStore store;
    const auto folder = freshFolder("close-failed");
    writeFile(folder / "bad.stl", "solid nothing\nendsolid nothing\n");
    store.open(folder / "bad.stl");
    store.closeModel(); // the load's outcome is applied later, on the event loop
    const auto revision = store.sceneRevision();
    QSignalSpy objects(&store, &AppStore::objectsChanged);
    // The list is already empty after closing, so the error message is the sign that the outcome
    // has been applied.
    ASSERT_TRUE(waitUntil([&] { return store.errorMessage().has_value(); }));
    EXPECT_TRUE(store.objects().empty());
    EXPECT_FALSE(store.selectedObjectID());
    EXPECT_EQ(store.sceneRevision(), revision + 1);
    EXPECT_EQ(objects.count(), 1); // removing from the list is an edit of it, even with nothing to remove
}

TEST(PlateEditing, RotationWrapsIntoZeroTo360)
{
    AppStore store;
    const auto folder = freshFolder("rotate");
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    // Whole turns are added or taken away until the angle is at least 0 and below 360: −90 + 360 =
    // 270, 725 − 720 = 5, −725 + 1080 = 355. The upper end is excluded, so 360 becomes 0.
    const std::pair<double, double> cases[] = {{-90, 270}, {360, 0}, {725, 5}, {45.5, 45.5}, {-725, 355}};
    for (const auto& [input, stored] : cases) {
        store.setRotationZ(input);
        EXPECT_DOUBLE_EQ(store.objects()[0].settings.rotationZ, stored) << input;
    }
    // Both steps come from opening and loading the cube; the five rotations add none.
    EXPECT_EQ(store.sceneRevision(), 2); // spinning does not rebuild the scene
}

TEST(PlateEditing, OffsetsAreLimitedToTheBedAndCentringResets)
{
    AppStore store;
    const auto folder = freshFolder("offset");
    store.open(writeBox(folder / "block.stl", 40, 40, 10));
    ASSERT_TRUE(waitForLoads(store));
    // The block is 40 mm on both axes, so on the 235 mm bed each offset stops at 117.5 − 20 − 1 =
    // 96.5, with the sign of the input kept.
    store.setOffsetX(500);
    store.setOffsetY(-500);
    EXPECT_DOUBLE_EQ(store.objects()[0].settings.offsetX, 96.5);
    EXPECT_DOUBLE_EQ(store.objects()[0].settings.offsetY, -96.5);
    EXPECT_DOUBLE_EQ(store.maxOffsetX(), 96.5);
    store.centerSelectedObject();
    EXPECT_EQ(store.objects()[0].settings.offsetX, 0);
    EXPECT_EQ(store.objects()[0].settings.offsetY, 0);
    EXPECT_TRUE(store.needsSlice());
}

TEST(PlateEditing, PlaceOnFaceNeedsASelectionAndLaysTheObjectDown)
{
    AppStore store;
    store.beginPlaceOnFace(); // empty plate: nothing, no message
    EXPECT_FALSE(store.errorMessage());
    const auto folder = freshFolder("face");
    store.open(writeBox(folder / "slab.stl", 30, 20, 10));
    ASSERT_TRUE(waitForLoads(store));
    // With an object on the plate but none selected, the request is answered with a message,
    // unlike on the empty plate above.
    store.clearSelection();
    store.beginPlaceOnFace();
    ASSERT_TRUE(store.errorMessage());
    EXPECT_EQ(*store.errorMessage(), QStringLiteral("Select an object first, then click a face to lay it on the bed."));
    EXPECT_FALSE(store.isPlacingOnFace());

    const Uuid id = store.objects()[0].id;
    store.selectObject(id);
    store.beginPlaceOnFace();
    EXPECT_TRUE(store.isPlacingOnFace());
    const auto revision = store.sceneRevision();
    // Half of the new 30 mm height gives a ground offset of 15; lying as loaded, the 10 mm slab
    // has 5. Placing also ends the mode, so another face needs a new beginPlaceOnFace.
    store.placeObject(id, Vec3f{1, 0, 0}); // the +X face goes down: the 30 mm side becomes the height
    EXPECT_FALSE(store.isPlacingOnFace());
    EXPECT_EQ(store.sceneRevision(), revision + 1);
    EXPECT_NEAR(store.objects()[0].groundOffset, 15.0f, 1e-3f);
    store.placeObject(Uuid::generate(), Vec3f{0, 0, 1}); // unknown id: nothing
    EXPECT_EQ(store.sceneRevision(), revision + 1);

    // The mode cannot outlive the selection it works on, so clearing the selection must end it
    // too.
    store.beginPlaceOnFace();
    store.clearSelection();
    EXPECT_FALSE(store.isPlacingOnFace());
}

TEST(PlateEditing, TheListModelFollowsTheObjects)
{
    AppStore store;
    auto* model = qobject_cast<QAbstractItemModel*>(store.property("objects").value<QObject*>());
    ASSERT_NE(model, nullptr);
    // The spies are connected before the first open, because rows are inserted as soon as a file
    // is opened.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    const auto folder = freshFolder("listmodel");
    store.open(writeBox(folder / "a.stl", 10, 10, 10));
    store.open(writeBox(folder / "b.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    // One insertion for each opened file: a finished load updates its existing row instead of
    // inserting it again.
    EXPECT_EQ(inserted.count(), 2);
    ASSERT_EQ(model->rowCount(), 2);
    const QHash<int, QByteArray> roles = model->roleNames();
    // Roles are looked up by name, as views written in QML do. An unknown name gives 0, which is
    // Qt's display role, so a renamed role only shows up in the checks below.
    const int nameRole = roles.key("name"), selectedRole = roles.key("isSelected"),
              trianglesRole = roles.key("triangles");
    EXPECT_EQ(model->index(0, 0).data(nameRole).toString(), QStringLiteral("a"));
    EXPECT_EQ(model->index(1, 0).data(trianglesRole).toLongLong(), 12);
    // The file opened last holds the selection.
    EXPECT_TRUE(model->index(1, 0).data(selectedRole).toBool());
    // Removing row 0 makes b move up from row 1, so the last check proves that the right row went.
    store.selectObject(store.objects()[0].id);
    store.removeSelectedObject();
    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data(nameRole).toString(), QStringLiteral("b"));
}
