// What a 3MF package's build places: items, components, their transforms, and objects in other
// model parts of the package.
#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "import/detail/ThreeMFModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vellomar;

namespace {

using Indices = std::vector<std::uint32_t>;

// A unit triangle in the xy plane; its normal is +z.
const std::string kTriangleMesh = "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
                                  "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
                                  "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh>";

// The content is put in as raw XML, either a mesh or a components element, so a test can also pass
// deliberately odd content.
std::string object(int id, const std::string& content)
{
    return "<object id=\"" + std::to_string(id) + "\" type=\"model\">" + content + "</object>";
}

// The attributes are appended as written, which lets callers add a transform, a p:path or both.
// Without a transform the object is placed unchanged.
std::string component(int id, const std::string& attributes = "")
{
    return "<component objectid=\"" + std::to_string(id) + "\" " + attributes + "/>";
}

std::string item(int id, const std::string& attributes = "")
{
    return "<item objectid=\"" + std::to_string(id) + "\" " + attributes + "/>";
}

// build is a complete build element or an empty string. Leaving the section out is not the same as
// writing an empty one: without it the objects are loaded as written, while an empty section
// places nothing. The p prefix is declared here so that callers can write p:path.
std::string part(const std::string& resources, const std::string& build, const std::string& unit = "millimeter")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"" + unit +
           "\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
           "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"><resources>" +
           resources + "</resources>" + build + "</model>";
}

std::string package(const std::string& root, const std::vector<std::pair<std::string, std::string>>& others = {})
{
    // The root model takes the canonical entry name, and the entries in others follow it under the
    // names that p:path refers to, without the leading slash.
    std::vector<std::pair<std::string, std::string>> entries = {{"[Content_Types].xml", "<Types/>"},
                                                                {"3D/3dmodel.model", root}};
    entries.insert(entries.end(), others.begin(), others.end());
    return fixtures::zipArchive(entries);
}

MeshData load(const std::string& archive, unsigned threads = 1)
{
    MeshLoader::Tuning tuning;
    tuning.threads = threads;
    return MeshLoader::parse3MF(archive, tuning);
}

// Returns the error text, or "loaded" if nothing was thrown, so an unexpected success shows up as
// a plain text mismatch at the caller.
std::string errorOf(const std::string& archive, const MeshLoader::Tuning& tuning = {})
{
    try {
        MeshLoader::parse3MF(archive, tuning);
    } catch (const MeshLoaderError& error) {
        return error.what();
    }
    return "loaded";
}

// Transforms and unit factors are computed in floating point, so the coordinates are compared
// within 1e-4 instead of exactly.
void expectNear(Vec3f actual, Vec3f expected, const std::string& where)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4) << where;
    EXPECT_NEAR(actual.y, expected.y, 1e-4) << where;
    EXPECT_NEAR(actual.z, expected.z, 1e-4) << where;
}

} // namespace

TEST(ThreeMFBuild, ItemsPlaceObjectsWithTheirTransforms)
{
    // Row vectors: p′ = p · M, the translation last; scale x by 2, then move by (10, 20, 30).
    const std::string archive =
        package(part(object(1, kTriangleMesh),
                     "<build>" + item(1, "transform=\"2 0 0 0 1 0 0 0 1 10 20 30\"") + item(1) + "</build>"));
    const MeshData mesh = load(archive);
    ASSERT_EQ(mesh.positions.size(), 6u);
    // The first nine numbers of a transform are the rows of the 3 × 3 matrix, the last three the
    // translation. The vertex (1, 0, 0) becomes (2, 0, 0) by the scaling and (12, 20, 30) by the
    // move, which is itself not scaled.
    expectNear(mesh.positions[1], {12, 20, 30}, "scaled and moved");
    expectNear(mesh.positions[4], {1, 0, 0}, "placed a second time as written");
    // Each placement gets vertices of its own, so the second item's triangle is numbered from 3
    // although both items name the same object.
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2, 3, 4, 5}));
}

TEST(ThreeMFBuild, TransformsComposeInTheRowVectorConvention)
{
    // The component turns the object 90° about z (x → y), the item then moves it by 5 along x:
    // p · C · I. The other order would put (1, 0, 0) at (0, 6, 0) instead of (5, 1, 0).
    const std::string rotate = "transform=\"0 1 0 -1 0 0 0 0 1 0 0 0\"";
    const std::string move = "transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"";
    const std::string archive =
        package(part(object(1, kTriangleMesh) + object(2, "<components>" + component(1, rotate) + "</components>"),
                     "<build>" + item(2, move) + "</build>"));
    const MeshData mesh = load(archive);
    ASSERT_EQ(mesh.positions.size(), 3u);
    expectNear(mesh.positions[1], {5, 1, 0}, "x turned to y, then moved");
    // The vertex (0, 1, 0) picks the second row of the rotation, (-1, 0, 0), and the move makes it
    // (4, 0, 0). Moving first would end at (-1, 5, 0).
    expectNear(mesh.positions[2], {4, 0, 0}, "y turned to -x, then moved");
}

TEST(ThreeMFBuild, NestedComponentsAndUnits)
{
    // Two levels of components, each moving by 1 along its own axis, in inches: translations are in
    // the model's unit like the vertices.
    const std::string archive = package(
        part(object(1, kTriangleMesh) +
                 object(2, "<components>" + component(1, "transform=\"1 0 0 0 1 0 0 0 1 1 0 0\"") + "</components>") +
                 object(3, "<components>" + component(2, "transform=\"1 0 0 0 1 0 0 0 1 0 1 0\"") + component(1) +
                               "</components>"),
             "<build>" + item(3, "transform=\"1 0 0 0 1 0 0 0 1 0 0 1\"") + "</build>", "inch"));
    const MeshData mesh = load(archive);
    ASSERT_EQ(mesh.positions.size(), 6u);
    // The vertex at the origin collects 1 along x in object 2, 1 along y in object 3 and 1 along z
    // from the item; (1, 1, 1) in inches is 25.4 mm on each axis.
    expectNear(mesh.positions[0], {25.4f, 25.4f, 25.4f}, "through both components");
    // Object 3 also holds object 1 directly and without a transform, so only the item's move along
    // z reaches this copy.
    expectNear(mesh.positions[3], {0, 0, 25.4f}, "the second component");
    EXPECT_EQ(mesh.triangleCount(), 2u);
}

TEST(ThreeMFBuild, AMirroringTransformTurnsTheTrianglesRound)
{
    // Transformed in place, and copied (an unplaced object with a vertex rules out the first).
    const std::string stray = object(5, "<mesh><vertices><vertex x=\"9\" y=\"9\" z=\"9\"/></vertices></mesh>");
    // With the stray object in front, the vertices of object 1 no longer start at 0 in the file.
    // The expected indices stay the same in both rounds, because a vertex that is not placed must
    // not appear in the result.
    for (const std::string& extra : {std::string(), stray}) {
        const std::string archive =
            package(part(extra + object(1, kTriangleMesh),
                         "<build>" + item(1, "transform=\"-1 0 0 0 1 0 0 0 1 0 0 0\"") + "</build>"));
        const MeshData mesh = load(archive);
        expectNear(mesh.positions[1], {-1, 0, 0}, "mirrored");
        // Mirroring reverses the winding, so two corners of the triangle are swapped to restore
        // it. With the order 0, 2, 1 the edges are (0, 1, 0) and (-1, 0, 0), whose cross product
        // is +z; the order 0, 1, 2 would face -z.
        EXPECT_EQ(mesh.indices, (Indices{0, 2, 1}));
        expectNear(mesh.normals[0], {0, 0, 1}, "still facing +z");
    }
}

TEST(ThreeMFBuild, OnlyWhatTheBuildPlacesIsLoaded)
{
    const std::string two = object(1, kTriangleMesh) + object(2, kTriangleMesh);
    struct Case {
        const char* name;
        std::string archive;
        std::size_t positions;
    };
    // Each object has three vertices, so the position count tells how many placements took effect.
    // In the third case object 9 does not exist and "1 0 0" lacks nine of the twelve numbers; both
    // items are passed over without an error, and the remaining item still loads.
    const Case cases[] = {
        {"the second object only", package(part(two, "<build>" + item(2) + "</build>")), 3},
        {"no build section: every object as written", package(part(two, "")), 6},
        {"an item naming no object, or with a broken transform, is skipped",
         package(part(two, "<build>" + item(9) + item(1, "transform=\"1 0 0\"") + item(2) + "</build>")), 3},
        {"an object that is only a component is placed through its owner",
         package(part(two + object(3, "<components>" + component(1) + component(2) + "</components>"),
                      "<build>" + item(3) + "</build>")),
         6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load(c.archive).positions.size(), c.positions) << c.name;
    // A build section that is present but empty places nothing, so the result is empty although
    // the file holds two triangles. This differs from the case without the section.
    EXPECT_EQ(errorOf(package(part(two, "<build></build>"))), "That file doesn’t contain any triangles.");
}

TEST(ThreeMFBuild, ParallelReadsPlaceTheSame)
{
    std::string objects, items;
    for (int i = 1; i <= 30; ++i) {
        objects +=
            object(i, kTriangleMesh) + (i % 7 == 0 ? object(100 + i, "<components>" + component(i) +
                                                                         component(i - 1, "transform=\"1 0 0 0 1 "
                                                                                          "0 0 0 1 1 2 3\"") +
                                                                         "</components>")
                                                   : "");
        // For 7, 14, 21 and 28 the item names the component object 100 + i, which places two
        // triangles: the object's own and a moved copy of the one before. That gives 26 + 4 · 2 =
        // 34 triangles in all.
        items += item(i % 7 == 0 ? 100 + i : i, "transform=\"0 1 0 -1 0 0 0 0 1 " + std::to_string(i) + " 0 0\"");
    }
    const std::string archive = package(part(objects, "<build>" + items + "</build>"));
    const MeshData expected = load(archive, 1);
    EXPECT_EQ(expected.triangleCount(), 34u);
    for (unsigned threads : {2u, 5u}) {
        MeshLoader::Tuning tuning;
        tuning.threads = threads;
        // One object takes about 200 bytes of XML, so chunks of 100 and windows of 300 make cuts
        // fall inside objects and not just between them.
        tuning.minChunkBytes = 100;
        tuning.threeMFWindowBytes = 300;
        EXPECT_EQ(MeshLoader::parse3MF(archive, tuning), expected) << threads;
    }
}

TEST(ThreeMFBuild, ComponentsThatContainThemselvesAreRefused)
{
    // The first package has an object that holds itself directly, the second a loop through two
    // objects, 2 → 3 → 2, that also contains a real triangle; finding something to draw does not
    // excuse the loop.
    const std::string loop = "The model could not be read: the 3MF model’s components contain themselves";
    EXPECT_EQ(errorOf(package(
                  part(object(1, "<components>" + component(1) + "</components>"), "<build>" + item(1) + "</build>"))),
              loop);
    EXPECT_EQ(errorOf(package(part(object(1, kTriangleMesh) +
                                       object(2, "<components>" + component(1) + component(3) + "</components>") +
                                       object(3, "<components>" + component(2) + "</components>"),
                                   "<build>" + item(2) + "</build>"))),
              loop);
    // An object reached twice, not through itself, is no loop.
    EXPECT_EQ(load(package(part(object(1, kTriangleMesh) +
                                    object(2, "<components>" + component(1) + component(1) + "</components>") +
                                    object(3, "<components>" + component(2) + component(1) + "</components>"),
                                "<build>" + item(3) + "</build>")))
                  .triangleCount(),
              3u);
}

TEST(ThreeMFBuild, DeepAndWideComponentTreesStayBounded)
{
    // A chain of 20000 objects, each holding the next: deeper than a recursive walk could go.
    std::string chain = object(20001, kTriangleMesh);
    for (int i = 1; i <= 20000; ++i)
        chain += object(i, "<components>" + component(i + 1) + "</components>");
    EXPECT_EQ(load(package(part(chain, "<build>" + item(1) + "</build>"))).triangleCount(), 1u);

    // Each level holds the next ten times: 10^12 empty leaves are passed by in a moment, and 10^6
    // triangles are counted before anything is copied.
    std::string wide = object(0, "<mesh/>") + object(100, kTriangleMesh);
    for (int level = 1; level <= 12; ++level) {
        std::string components;
        for (int k = 0; k < 10; ++k)
            components += component(level - 1);
        wide += object(level, "<components>" + components + "</components>");
    }
    EXPECT_EQ(errorOf(package(part(wide, "<build>" + item(12) + "</build>"))),
              "That file doesn’t contain any triangles.");
    // Each of the six levels places the one below ten times, so object 1006 stands for 10^6 copies
    // of a single triangle that is stored once in the file.
    std::string triangles = object(1000, kTriangleMesh);
    for (int level = 1; level <= 6; ++level) {
        std::string components;
        for (int k = 0; k < 10; ++k)
            components += component(level == 1 ? 1000 : 1000 + level - 1);
        triangles += object(1000 + level, "<components>" + components + "</components>");
    }
    MeshLoader::Tuning tuning;
    tuning.budget.maxTriangles = 999'999;
    EXPECT_EQ(errorOf(package(part(triangles, "<build>" + item(1006) + "</build>")), tuning),
              "The model is too large to load: 1 million triangles, more than this computer’s memory can take "
              "(about 999999).");
    // The limit is inclusive: 999,999 refuses the model, while exactly one million lets it be
    // built in full.
    tuning.budget.maxTriangles = 1'000'000;
    EXPECT_EQ(
        MeshLoader::parse3MF(package(part(triangles, "<build>" + item(1006) + "</build>")), tuning).triangleCount(),
        1'000'000u);
}

TEST(ThreeMFBuild, ObjectsInOtherModelPartsOfThePackage)
{
    // As slicers write it: the root holds components naming objects in other parts, in
    // millimetres, while a part may say another unit and carries a build of its own.
    const std::string other =
        part(object(7, kTriangleMesh) + object(8, "<components>" + component(7, "p:path=\"/3D/3dmodel.model\"") +
                                                      component(7) + "</components>"),
             "<build>" + item(7) + item(7) + "</build>", "centimeter");
    // Object ids belong to their part: the root has an object 7 too, in millimetres, which would
    // show as x = 1 instead of 10 if the path were ignored. Paths match without regard to case,
    // and the component that names a missing part is skipped.
    const std::string root =
        part(object(1, "<components>" + component(7, "p:path=\"/3D/Objects/Part_1.model\"") +
                           component(8, "p:path=\"/3D/objects/part_1.MODEL\" transform=\"1 0 0 0 1 0 0 0 1 0 0 5\"") +
                           component(7, "p:path=\"/3D/Missing.model\"") + "</components>") +
                 object(7, kTriangleMesh),
             "<build>" + item(1) + item(7, "p:path=\"/3D/Objects/Part_1.model\"") + "</build>");
    const MeshData mesh = load(package(root, {{"3D/Objects/Part_1.model", other}}));
    // Object 7 of the part (10 mm, its unit), object 8 of the part with only its own component
    // (a p:path inside a part stays unread), and the part's object 7 once more by an item.
    ASSERT_EQ(mesh.triangleCount(), 3u);
    expectNear(mesh.positions[1], {10, 0, 0}, "the part's unit");
    // The vertex is scaled by the part's centimetres, 1 → 10, but the move of 5 stands in the root
    // and stays 5 mm; scaling it with the part would give 50.
    expectNear(mesh.positions[4], {10, 0, 5}, "the component's move, in the root's unit");
    expectNear(mesh.positions[7], {10, 0, 0}, "placed by an item");
    // A broken part is a broken package.
    EXPECT_EQ(errorOf(package(root, {{"3D/Objects/Part_1.model", "<model>"}})),
              "The model could not be read: no element found");
}

TEST(ThreeMFBuild, OtherPartsShareTheLimits)
{
    std::string vertices, triangles;
    for (int i = 0; i < 50; ++i)
        vertices += "<vertex x=\"" + std::to_string(i) + "\" y=\"0\" z=\"0\"/>";
    // 50 vertices give 48 triangles per mesh, so the two parts hold 96 together. Each part alone
    // would pass a limit of 95, which therefore fails only if they are counted together.
    for (int i = 0; i + 2 < 50; ++i)
        triangles += "<triangle v1=\"" + std::to_string(i) + "\" v2=\"" + std::to_string(i + 1) + "\" v3=\"" +
                     std::to_string(i + 2) + "\"/>";
    const std::string mesh =
        "<mesh><vertices>" + vertices + "</vertices><triangles>" + triangles + "</triangles></mesh>";
    const std::string other = part(object(1, mesh), "");
    const std::string root =
        part(object(1, mesh) + object(2, "<components>" + component(1, "p:path=\"/3D/b.model\"") + "</components>"),
             "<build>" + item(1) + item(2) + "</build>");
    const std::string archive = package(root, {{"3D/b.model", other}});
    MeshLoader::Tuning tuning;
    tuning.budget.maxTriangles = 95;
    EXPECT_EQ(errorOf(archive, tuning),
              "The model is too large to load: over 95 triangles, more than this computer’s memory can take.");
    tuning.budget.maxTriangles = 96;
    // The inflated sizes of the two model parts add up against one cap; one byte less than their
    // sum is refused and the exact sum is enough. The [Content_Types].xml entry is not counted.
    tuning.maxInflatedBytes = root.size() + other.size() - 1;
    EXPECT_EQ(errorOf(archive, tuning), "The model could not be read: could not unpack the 3MF archive");
    tuning.maxInflatedBytes = root.size() + other.size();
    EXPECT_EQ(MeshLoader::parse3MF(archive, tuning).triangleCount(), 96u);
}

TEST(ThreeMFBuild, TrianglesThatAllMissTheirVerticesSaySo)
{
    // The object has vertices 0 to 2, so the first triangle misses with all three corners and the
    // second with its last one. One bad corner is enough to drop a triangle.
    const std::string past = "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
                             "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"3\" v2=\"4\" "
                             "v3=\"5\"/><triangle v1=\"0\" v2=\"1\" v3=\"9\"/></triangles></mesh>";
    const std::string text =
        "The model could not be read: every triangle refers to a vertex the 3MF model does not have";
    // If the triangles were numbered across objects, 3, 4 and 5 would hit the vertices of object 2
    // in the third package below, and the triangle would wrongly load.
    EXPECT_EQ(errorOf(package(part(object(1, past), "<build>" + item(1) + "</build>"))), text);
    EXPECT_EQ(errorOf(package(part(object(1, past), ""))), text);
    // The next object's vertices are not the first object's; what the build does not place does
    // not count.
    EXPECT_EQ(errorOf(package(part(object(1, past) + object(2, kTriangleMesh), "<build>" + item(1) + "</build>"))),
              text);
    EXPECT_EQ(errorOf(package(part(object(1, past) + object(2, kTriangleMesh), "<build></build>"))),
              "That file doesn’t contain any triangles.");
}
