// The three frames against the real engine: an object the view draws at an offset and turned, and the
// toolpath the engine makes of the same plate, agree on where the object is.
#include "plateview/PlateFrames.h"
#include "store/StoreTestSupport.h"

#include "gcode/GCodeDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace vellomar;
using namespace vellomar::testing;
using namespace std::chrono_literals;

namespace {

struct Extent {
    float minX = std::numeric_limits<float>::infinity(), maxX = -std::numeric_limits<float>::infinity();
    float minZ = std::numeric_limits<float>::infinity(), maxZ = -std::numeric_limits<float>::infinity();
    float maxY = -std::numeric_limits<float>::infinity();
    void add(Vec3f p)
    {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minZ = std::min(minZ, p.z), maxZ = std::max(maxZ, p.z);
        maxY = std::max(maxY, p.y);
    }
};

} // namespace

TEST_F(EndToEnd, DrawnObjectAndItsToolpathShareTheSceneFrame)
{
    const std::filesystem::path folder = freshFolder("frames");
    AppStore store;
    store.open(writeBox(folder / "block.stl", 24, 16, 10));
    ASSERT_TRUE(waitForLoads(store));
    store.setOffsetX(30);
    store.setOffsetY(-20);
    store.setRotationZ(30);
    const std::vector<SceneMesh> snapshots = store.sceneMeshes();
    ASSERT_EQ(snapshots.size(), 1u);
    Extent drawn;
    for (const Vec3f& vertex : snapshots[0].mesh->positions)
        drawn.add(PlateFrames::bedToScene(PlateFrames::placedInBed(snapshots[0], vertex)));

    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store, 120s));
    ASSERT_TRUE(store.gcode()) << store.errorMessage().value_or(QString()).toStdString();
    Extent outer; // the outer perimeters: the skirt and the brim lie around the object
    float topLayer = 0;
    for (const GCodeLayer& layer : store.gcode()->layers)
        for (const GCodeSegment& segment : layer.extrusions)
            if (segment.kind == ExtrusionKind::externalPerimeter) {
                outer.add(segment.a), outer.add(segment.b);
                topLayer = std::max(topLayer, layer.z);
            }
    // The outer perimeter's centre line runs half an extrusion width (about 0.23 mm for the 0.4 mm
    // nozzle) inside the surface; the two frames agree within a layer height beyond that.
    const float halfWidth = 0.23f, layerHeight = 0.2f;
    EXPECT_NEAR(outer.minX, drawn.minX + halfWidth, layerHeight);
    EXPECT_NEAR(outer.maxX, drawn.maxX - halfWidth, layerHeight);
    EXPECT_NEAR(outer.minZ, drawn.minZ + halfWidth, layerHeight);
    EXPECT_NEAR(outer.maxZ, drawn.maxZ - halfWidth, layerHeight);
    EXPECT_NEAR(topLayer, drawn.maxY, layerHeight);
    // And the object really moved: +X is right, +Y (away from the viewer) is scene −z.
    EXPECT_GT(drawn.minX, 10);
    EXPECT_GT(drawn.minZ, 5);
}
