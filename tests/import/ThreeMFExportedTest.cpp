// 3MF packages as the Debian slicing core writes them: objects centred on their own origin and
// placed, turned and scaled by build-item transforms. Runs prusa-slicer (label e2e).
#include "ImportFixtures.h"

#include "import/MeshLoader.h"
#include "support/RunQuietly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vellomar;
using vellomar::testing::runQuietly;

namespace {

// An ASCII STL of an axis-aligned cube with side `size` whose lowest corner is `origin`. (The
// core reads a binary STL with a plain text header as text.)
std::string cubeSTL(float size, Vec3f origin)
{
    const float s = size;
    const Vec3f v[8] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string text = "solid cube\n";
    for (const auto& face : faces) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (int corner : face)
            text += "vertex " + std::to_string(v[corner].x + origin.x) + " " + std::to_string(v[corner].y + origin.y) +
                    " " + std::to_string(v[corner].z + origin.z) + "\n";
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid cube\n";
}

} // namespace

TEST(ThreeMFExported, ScaledTurnedAndArrangedObjectsLoadAsTheCoreWroteThem)
{
    fixtures::TempDir dir;
    const auto first = dir.write("first.stl", cubeSTL(10, {0, 0, 0}));
    const auto second = dir.write("second.stl", cubeSTL(10, {30, 0, 0}));
    const auto one = dir.path() / "one.3mf";
    const auto two = dir.path() / "two.3mf";
    ASSERT_EQ(runQuietly({"prusa-slicer", "--export-3mf", "--scale", "2", "--rotate", "30", "--output", one.string(),
                          first.string()}),
              0);
    ASSERT_EQ(runQuietly({"prusa-slicer", "--export-3mf", "--merge", "--scale", "2", "--rotate", "30", "--output",
                          two.string(), first.string(), second.string()}),
              0);
    // A 20 mm cube turned by 30° about z spans 20 · (cos 30° + sin 30°) in x and y.
    const float turned = 20 * (std::cos(float(M_PI) / 6) + std::sin(float(M_PI) / 6));

    const MeshData cube = MeshLoader::load(one);
    EXPECT_EQ(cube.triangleCount(), 12u);
    EXPECT_NEAR(cube.maxBound.x - cube.minBound.x, turned, 1e-3);
    EXPECT_NEAR(cube.maxBound.y - cube.minBound.y, turned, 1e-3);
    EXPECT_NEAR(cube.minBound.z, 0, 1e-3); // the item lifts it onto the bed
    EXPECT_NEAR(cube.maxBound.z, 20, 1e-3);

    // Two cubes the core arranged side by side: both, apart, not one on top of the other.
    const MeshData pair = MeshLoader::load(two);
    EXPECT_EQ(pair.triangleCount(), 24u);
    EXPECT_GT(pair.maxBound.x - pair.minBound.x, 2 * turned);
    EXPECT_NEAR(pair.maxBound.y - pair.minBound.y, turned, 1e-3);
    EXPECT_NEAR(pair.minBound.z, 0, 1e-3);
    EXPECT_NEAR(pair.maxBound.z, 20, 1e-3);
}
