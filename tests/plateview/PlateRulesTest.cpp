// The plate view's rules without a renderer: framing, the layer rule, face normals, the bed's lines
// and the three frames against the plate package.
#include "PlateTestSupport.h"

#include "model/Presets.h"
#include "package/SceneBuilder.h"
#include "plateview/BedShapes.h"
#include "plateview/PlateFrames.h"
#include "plateview/PlateRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

namespace vellomar {
namespace {

using testing::boxMesh;
using testing::expectNear;
using testing::snapshotOf;

// The expected position is the focus centre plus d times the fixed direction (0.62, 0.58, 0.98),
// so changing the radius slides the camera along one diagonal and leaves the viewing angle alone.
TEST(PlateFraming, CameraSitsOnTheFixedDiagonalAtLeast70Away)
{
    // d = max(3.4 r, 70): 408 for the start framing, the floor for a small radius.
    expectNear(PlateRules::framedCameraPosition({0, 40, 0}, 120), {0.62f * 408, 40 + 0.58f * 408, 0.98f * 408}, 1e-3f);
    // Radius 10 would give 3.4 × 10 = 34, which is raised to 70, so the camera sits (43.4, 40.6,
    // 68.6) from the centre. Three different centre coordinates show that each axis gets its own
    // offset.
    expectNear(PlateRules::framedCameraPosition({1, 2, 3}, 10), {1 + 0.62f * 70, 2 + 0.58f * 70, 3 + 0.98f * 70},
               1e-3f);
}

// The expected centres keep x and z at 0 wherever the objects stand. Height raises the centre, and
// offsets, footprint and height can widen the radius.
TEST(PlateFraming, SceneFocusCoversOffsetsAndHeight)
{
    const PlateRules::Focus empty = PlateRules::sceneFocus({});
    expectNear(empty.center, {0, 35, 0}, 0);
    EXPECT_EQ(empty.radius, 120);

    // The radius takes the largest candidate: 50 + 10 along X beats 20 + 10 along Y and 0.55 × 30
    // = 16.5 from the height.
    ObjectSettings moved;
    moved.offsetX = 50;
    moved.offsetY = -20;
    const PlateRules::Focus wide = PlateRules::sceneFocus({snapshotOf(boxMesh({20, 20, 30}), moved)});
    expectNear(wide.center, {0, 12, 0}, 1e-5f); // 0.4 × 30
    EXPECT_FLOAT_EQ(wide.radius, 60);           // |50| + 10

    const PlateRules::Focus tall = PlateRules::sceneFocus({snapshotOf(boxMesh({10, 10, 100}))});
    expectNear(tall.center, {0, 40, 0}, 1e-5f);
    EXPECT_FLOAT_EQ(tall.radius, 55); // 0.55 × 100

    // Both lower limits apply to a 2 mm cube: 0.4 × 2 = 0.8 is raised to a centre height of 5, and
    // 0.55 × 2 = 1.1 to a radius of 18.
    const PlateRules::Focus tiny = PlateRules::sceneFocus({snapshotOf(boxMesh({2, 2, 2}))});
    expectNear(tiny.center, {0, 5, 0}, 0);
    EXPECT_FLOAT_EQ(tiny.radius, 18);
}

TEST(PlateFraming, ToolpathFocusStaysOverTheBedCentre)
{
    GCodeDocument document = *testing::squaresDocument(5); // top z = 1.0, 10 × 10 mm
    // Bounds well away from the origin would expose a focus that followed the print. The small
    // size also hits both floors: 0.45 × 1.0 is raised to 8 and 0.55 × 10 = 5.5 to 20.
    document.bounds = {{30, 30}, {40, 40}};
    PlateRules::Focus focus = PlateRules::toolpathFocus(document);
    expectNear(focus.center, {0, 8, 0}, 0);
    EXPECT_FLOAT_EQ(focus.radius, 20);

    // Now the height decides: 0.45 × 100 = 45 for the centre and 0.55 × 100 = 55 for the radius,
    // while the 40 mm side would give only 22.
    document.layers.back().z = 100;
    document.bounds = {{-20, -10}, {20, 10}};
    focus = PlateRules::toolpathFocus(document);
    expectNear(focus.center, {0, 45, 0}, 1e-4f);
    EXPECT_FLOAT_EQ(focus.radius, 55);

    // Without layers there is no top height to read, yet the bounds still count: 0.55 × 100 = 55.
    // With empty bounds as well, the floors 20 and 8 remain.
    document.layers.clear();
    document.bounds = {{-50, -10}, {50, 10}};
    EXPECT_FLOAT_EQ(PlateRules::toolpathFocus(document).radius, 55);
    document.bounds = {{0, 0}, {0, 0}};
    EXPECT_FLOAT_EQ(PlateRules::toolpathFocus(document).radius, 20);
    expectNear(PlateRules::toolpathFocus(document).center, {0, 8, 0}, 0);
}

TEST(PlateLayers, ShownCountRoundsHalvesAwayFromZero)
{
    // The cases sit on both sides of each half. Rounding away from zero alone would turn -0.5 into
    // -1, so the expected 0 also pins the clamp that keeps a count from going negative.
    const struct {
        double layerIndex;
        std::int64_t shown;
    } cases[] = {{0, 0}, {0.4, 0}, {0.5, 1}, {1, 1}, {2.4, 2}, {2.5, 3}, {2.4999, 2}, {-0.5, 0}, {-3, 0}, {1398, 1398}};
    for (const auto& c : cases)
        EXPECT_EQ(PlateRules::shownLayerCount(c.layerIndex), c.shown) << c.layerIndex;
    // Converting a NaN or an infinity straight to an integer is undefined in C++, so the rule has
    // to settle both first: NaN shows nothing, infinity gives a count above a billion.
    EXPECT_EQ(PlateRules::shownLayerCount(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_GT(PlateRules::shownLayerCount(std::numeric_limits<double>::infinity()), 1'000'000'000);
}

TEST(PlateNormals, WorldNormalsBecomeSnappedBedNormals)
{
    const float oneDegree = 1.0f * static_cast<float>(M_PI) / 180, thirty = 30.0f * static_cast<float>(M_PI) / 180;
    // A scene normal (x, y, z) becomes (x, -z, y) in the bed frame, scaled to length 1. A 1° tilt
    // snaps to the axis, but 30° and the 0.6/0.8 diagonal must come through unchanged.
    const struct {
        const char* name;
        Vec3f scene;
        Vec3f bed;
    } cases[] = {
        {"top face", {0, 1, 0}, {0, 0, 1}},
        {"tilted 1°", {std::sin(oneDegree), std::cos(oneDegree), 0}, {0, 0, 1}},
        {"tilted 1° towards the viewer", {0, std::cos(oneDegree), std::sin(oneDegree)}, {0, 0, 1}},
        {"tilted 30°", {std::sin(thirty), std::cos(thirty), 0}, {std::sin(thirty), 0, std::cos(thirty)}},
        {"towards the viewer", {0, 0, 1}, {0, -1, 0}},
        {"away from the viewer, long", {0, 0, -7}, {0, 1, 0}},
        {"bottom face", {0, -2, 0}, {0, 0, -1}},
        {"left face", {-1, 0, 0}, {-1, 0, 0}},
        {"diagonal stays", {0.6f, 0.8f, 0}, {0.6f, 0, 0.8f}},
    };
    for (const auto& c : cases) {
        const std::optional<Vec3f> bed = PlateRules::placeOnFaceNormal(c.scene);
        ASSERT_TRUE(bed) << c.name;
        expectNear(*bed, c.bed, 1e-6f);
        EXPECT_NEAR(length(*bed), 1, 1e-6f) << c.name;
    }
    // Snapped normals are exact, not merely close.
    EXPECT_EQ(*PlateRules::placeOnFaceNormal({std::sin(oneDegree), std::cos(oneDegree), 0}), (Vec3f{0, 0, 1}));
    // A zero, nearly zero or non-finite vector has no usable direction, so the result is empty
    // instead of a division by a tiny or invalid length.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (Vec3f unusable : {Vec3f{0, 0, 0}, Vec3f{0, 0.000001f, 0}, Vec3f{nan, 1, 0}, Vec3f{inf, 0, 0}})
        EXPECT_FALSE(PlateRules::placeOnFaceNormal(unusable));
}

// Picks the lines of one direction and returns where they cross the other axis. A line along z has
// the same x at both ends. The input order is kept, so the comparisons below also check the order
// of drawing.
std::vector<float> positionsAlong(const std::vector<BedShapes::Segment>& lines, bool alongZ)
{
    std::vector<float> at;
    for (const auto& [a, b] : lines)
        if ((a.x == b.x) == alongZ)
            at.push_back(alongZ ? a.x : a.z);
    return at;
}

TEST(PlateBed, GridsStartAtTheCornerAndSpareTheEdges)
{
    const auto minor = BedShapes::gridLines(235, 235, 10, 0.02f);
    // Half of 235 is 117.5, so the first line lies one step inside the corner at -107.5 and the
    // last at 112.5, since 122.5 would be off the bed. These halves are exact in float, so plain
    // equality works.
    std::vector<float> expected;
    for (float x = -107.5f; x <= 112.5f; x += 10)
        expected.push_back(x);
    EXPECT_EQ(positionsAlong(minor, true), expected);
    EXPECT_EQ(positionsAlong(minor, false), expected);
    for (const auto& [a, b] : minor) {
        EXPECT_EQ(a.y, 0.02f);
        EXPECT_EQ(std::fabs(a.x == b.x ? b.z - a.z : b.x - a.x), 235);
    }
    const auto major = BedShapes::gridLines(235, 235, 50, 0.03f);
    EXPECT_EQ(positionsAlong(major, true), (std::vector<float>{-67.5f, -17.5f, 32.5f, 82.5f}));
    // A bed that is a whole number of steps wide draws no line on its far edge.
    EXPECT_EQ(positionsAlong(BedShapes::gridLines(200, 100, 50, 0), true), (std::vector<float>{-50, 0, 50}));
    EXPECT_EQ(positionsAlong(BedShapes::gridLines(200, 100, 50, 0), false), (std::vector<float>{0}));

    // The outline is inset by 2 on each side: 117.5 - 2 = 115.5 across and 110 - 2 = 108 in depth.
    const auto outline = BedShapes::outline(235, 220, 2, 0.04f);
    ASSERT_EQ(outline.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(outline[i].second, outline[(i + 1) % 4].first); // closed
        EXPECT_EQ(std::fabs(outline[i].first.x), 115.5f);
        EXPECT_EQ(std::fabs(outline[i].first.z), 108.0f);
    }
}

TEST(PlateBed, SlabIsARoundedBoxWithItsTopAtZero)
{
    // The box is placed by its centre: 1.6 high around y = -0.8 spans -1.6 to 0, which puts the
    // top face on the scene's zero plane.
    const MeshData slab = BedShapes::roundedBox({235, 1.6f, 235}, {0, -0.8f, 0}, 4);
    float top = -1e9f, bottom = 1e9f, right = -1e9f;
    for (const Vec3f& p : slab.positions) {
        top = std::max(top, p.y), bottom = std::min(bottom, p.y), right = std::max(right, p.x);
    }
    EXPECT_NEAR(top, 0, 1e-5f);
    EXPECT_NEAR(bottom, -1.6f, 1e-5f);
    EXPECT_NEAR(right, 117.5f, 1e-4f);
    // Every normal is unit length and points away from the box's centre; the chamfer is limited
    // to half the slab's height, so the top face is flat out to 0.8 mm from the edge.
    ASSERT_EQ(slab.normals.size(), slab.positions.size());
    bool flatTopNearEdge = false;
    for (std::size_t i = 0; i < slab.positions.size(); ++i) {
        EXPECT_NEAR(length(slab.normals[i]), 1, 1e-5f);
        EXPECT_GT(dot(slab.normals[i], slab.positions[i] - Vec3f{0, -0.8f, 0}), 0);
        // Half the height is 0.8, so the flat top should end at 117.5 - 0.8 = 116.7. With the full
        // radius of 4 it would already end at 113.5.
        flatTopNearEdge |= slab.normals[i].y > 0.9999f && std::fabs(slab.positions[i].x - 116.7f) < 1e-3f;
    }
    EXPECT_TRUE(flatTopNearEdge);
    // Triangles wind counter-clockwise seen from outside.
    for (std::size_t t = 0; t < slab.indices.size(); t += 3) {
        const Vec3f a = slab.positions[slab.indices[t]], b = slab.positions[slab.indices[t + 1]],
                    c = slab.positions[slab.indices[t + 2]];
        const Vec3f n = cross(b - a, c - a);
        // A triangle with almost no area has no reliable cross product, so its winding is not
        // judged.
        if (length(n) > 1e-6f) {
            EXPECT_GE(dot(n, slab.normals[slab.indices[t]]), 0);
        }
    }
}

TEST(PlateFrames, ConversionsAreEachOthersInverse)
{
    const Vec3f bed{3, -7, 11};
    EXPECT_EQ(PlateFrames::bedToScene(bed), (Vec3f{3, 11, 7}));
    EXPECT_EQ(PlateFrames::sceneToBed(PlateFrames::bedToScene(bed)), bed);
    // The bed centre of G-code space is the scene's origin; +Y (away) is scene −z.
    EXPECT_EQ(PlateFrames::gcodeToScene({117.5f, 117.5f, 4}, 235, 235), (Vec3f{0, 4, 0}));
    EXPECT_EQ(PlateFrames::gcodeToScene({117.5f, 127.5f, 0}, 235, 235), (Vec3f{0, 0, -10}));
}

// Drawn vertices (the view's placement in the bed frame, turned into the scene) equal the package's
// vertices (G-code space, turned into the scene).
TEST(PlateFrames, DrawnObjectsSitWhereThePackagePutsThem)
{
    const PrinterPreset& printer = *PrinterPreset::find("m5c");
    std::vector<SceneObject> objects;
    std::vector<SceneMesh> snapshots;
    const ObjectSettings placements[] = {
        {}, {0.2, 15, false, 1, 40, -25, 30, 0, 70}, {0.2, 15, false, 1, -60, 10, 0, 90, 45}};
    for (const ObjectSettings& settings : placements) {
        SceneObject object;
        object.id = Uuid::generate();
        object.name = "box";
        object.mesh = boxMesh({20, 12, 8});
        object.settings = settings;
        // The ground offset is worked out from the mesh and the placement together, so both must
        // be set before this line.
        object.groundOffset = settings.groundOffset(*object.mesh);
        objects.push_back(object);
        snapshots.push_back(*SceneMesh::snapshot(object));
    }
    const std::string xml = SceneBuilder::makeModelXML(SceneBuilder::printable(objects), printer);
    // The pattern accepts plain decimals in the order x, y, z only. A coordinate in exponent form
    // would not match, and the vertex count checked after the loop would fall short.
    const std::regex vertex(R"re(<vertex x="([-0-9.]+)" y="([-0-9.]+)" z="([-0-9.]+)"/>)re");
    std::size_t from = 0;
    for (const SceneMesh& drawn : snapshots) {
        from = xml.find("<object id=", from);
        ASSERT_NE(from, std::string::npos);
        const std::size_t to = xml.find("</object>", from);
        const std::string part = xml.substr(from, to - from);
        std::size_t index = 0;
        for (auto it = std::sregex_iterator(part.begin(), part.end(), vertex); it != std::sregex_iterator(); ++it) {
            const Vec3f packaged{std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3])};
            const Vec3f scene = PlateFrames::bedToScene(PlateFrames::placedInBed(drawn, drawn.mesh->positions[index]));
            expectNear(PlateFrames::gcodeToScene(packaged, printer.buildWidth, printer.buildDepth), scene, 1e-3f);
            ++index;
        }
        EXPECT_EQ(index, drawn.mesh->positions.size());
        // Continuing from the closing tag makes the next search find the following object, so the
        // package must list the objects in the order of the snapshots.
        from = to;
    }
}

} // namespace
} // namespace vellomar
