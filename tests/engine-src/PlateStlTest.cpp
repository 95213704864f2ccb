// A plate of one object as a binary STL: the object read from the configuration part, the facets
// from the model part, and every departure that keeps the package a 3MF.

#include "PlateStl.h"

#include "PackageFixture.h"
#include "WrapperRun.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace quenlo::test {
namespace {

// The float part of one facet record: twelve 32-bit floats, 48 bytes with no padding, in the order
// the binary STL stores them. facetsOf copies raw bytes over it, so adding, reordering or widening
// a field breaks the reading.
struct Facet {
    float normal[3];
    // Indexed by corner first, then by axis, so corners[2][0] is the x of the third corner.
    float corners[3][3];
};

// Splits a binary STL into its facets after checking that its length fits its own count. On a
// malformed text it records a test failure and returns an empty list, so callers check the size
// before they index into the result.
std::vector<Facet> facetsOf(std::string_view stl)
{
    // 80 bytes of header and 4 of facet count come before the first record; anything shorter would
    // make the copy of the count read past the end.
    if (stl.size() < 84) {
        ADD_FAILURE() << "no STL header";
        return {};
    }
    std::uint32_t count = 0;
    std::memcpy(&count, stl.data() + 80, sizeof count);
    // Each record takes 50 bytes, so a cube of 12 triangles must give exactly 84 + 600 = 684. The
    // count is widened first because 50 times a large 32-bit count would wrap.
    if (stl.size() != 84u + 50u * std::size_t{count}) {
        ADD_FAILURE() << stl.size() << " bytes for " << count << " facets";
        return {};
    }
    std::vector<Facet> facets(count);
    // Records lie 50 bytes apart but only 48 are copied, which steps over the two attribute bytes
    // that end each one. The copy is by memcpy because the second record starts at byte 134, which
    // is not aligned for a float.
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(&facets[i], stl.data() + 84 + 50 * std::size_t{i}, sizeof(Facet));
    return facets;
}

// The text with the first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    const std::size_t at = text.find(from);
    // A pattern that is no longer in the text fails the test here. Without this, the unchanged
    // text would go on as if it held the departure, and the caller's own failure would not tell
    // why.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Runs the same twelve triangles through two ways of indexing them and compares each facet with
// the soup, in the soup's order.
TEST(PlateStl, facetsFollowTheTrianglesWithTheCornersAsFloatsAndOutwardNormals)
{
    // The soup the application writes, and the same cube with shared vertices as a package from
    // elsewhere might index it: the same facets either way.
    const Soup soup = cubeSoup(100.25, 50.5, 10);
    // Merges equal corners by a linear search, which is fast enough for the 36 corners of a cube.
    IndexedMesh indexed;
    for (const Triangle& t : soup) {
        std::array<std::uint32_t, 3> corners{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto at = std::find(indexed.vertices.begin(), indexed.vertices.end(), t[k]);
            // When the corner is new, the search ends at end(), and the distance from begin() is
            // the current size: exactly the index the push_back below gives it. The index has to
            // be taken before that push_back, which may invalidate the iterator.
            corners[k] = static_cast<std::uint32_t>(at - indexed.vertices.begin());
            if (at == indexed.vertices.end())
                indexed.vertices.push_back(t[k]);
        }
        indexed.triangles.push_back(corners);
    }
    // A cube has eight distinct corners, so any other number means the merge did not share them
    // and the second mesh would not test what it should.
    ASSERT_EQ(indexed.vertices.size(), 8u);
    for (const IndexedMesh& mesh : {unshared(soup), indexed}) {
        const std::optional<std::string> stl = stlOfModelPart(modelPart({mesh}), 1);
        ASSERT_TRUE(stl);
        const std::vector<Facet> facets = facetsOf(*stl);
        ASSERT_EQ(facets.size(), soup.size());
        for (std::size_t i = 0; i < soup.size(); ++i) {
            // The mean of the three corners, summed up as thirds, gives a point on the facet from
            // which to judge the normal's direction.
            float centre[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    EXPECT_EQ(facets[i].corners[k][axis], static_cast<float>(soup[i][k][axis]));
                    centre[axis] += facets[i].corners[k][axis] / 3;
                }
            // Unit length, and pointing away from the cube's centre.
            const float* n = facets[i].normal;
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
            // The cube spans 10 mm from (100.25, 50.5, 0), so its centre is (105.25, 55.5, 5). In
            // a convex body the vector from the centre to a facet has a positive product with that
            // facet's outward normal.
            const float outward[3] = {centre[0] - 105.25f, centre[1] - 55.5f, centre[2] - 5.0f};
            EXPECT_GT(n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2], 0.0f) << "facet " << i;
        }
    }
}

TEST(PlateStl, aCoordinateIsItsDecimalRoundedToADoubleAndThenToAFloat)
{
    // Short numbers are read as an exact quotient, long ones by from_chars: both must agree with
    // strtod's double narrowed to a float.
    IndexedMesh mesh;
    // The values differ in sign, size and number of digits. With five decimals 1e12 is
    // 1000000000000.00000, which without its point is 10^17; that is beyond 2^53, so not every
    // integer of that size is exact in a double.
    mesh.vertices = {{0.10001, -0.00001, 123456789.12345}, {1e12, -33.5, 0}, {0, 0, 7.00049}};
    mesh.triangles = {{0, 1, 2}};
    const std::optional<std::string> stl = stlOfModelPart(modelPart({mesh}), 1);
    ASSERT_TRUE(stl);
    const std::vector<Facet> facets = facetsOf(*stl);
    ASSERT_EQ(facets.size(), 1u);
    // The decimals expected in the model part for the three vertices, one row per corner. The
    // expected float goes through strtod and a cast, not strtof, because rounding twice can differ
    // from rounding once in the last bit.
    const char* texts[3][3] = {{"0.10001", "-0.00001", "123456789.12345"},
                               {"1000000000000.00000", "-33.50000", "0.00000"},
                               {"0.00000", "0.00000", "7.00049"}};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t axis = 0; axis < 3; ++axis)
            EXPECT_EQ(facets[0].corners[k][axis], static_cast<float>(std::strtod(texts[k][axis], nullptr)))
                << texts[k][axis];
}

// Takes the result of one thread over the whole text as the reference, then varies the number of
// threads and the size of the pieces; neither may change a byte.
TEST(PlateStl, longListsOnSeveralThreadsGiveTheSameBytes)
{
    const std::string model = modelPart({unshared(domeSoup(117.5, 117.5, 30, 300, 200))});
    // Keeps the test about long lists: if the dome ever came out smaller, this fails instead of
    // the comparison passing on a short one.
    ASSERT_GT(model.size(), std::size_t{8} << 20);
    const std::optional<std::string> one = stlOfModelPart(model, 1);
    const std::optional<std::string> several = stlOfModelPart(model, 6);
    ASSERT_TRUE(one && several);
    EXPECT_EQ(facetsOf(*one).size(), 120000u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, and each
    // has 84 + 50 × 120,000 = 6,000,084 bytes.
    EXPECT_TRUE(*one == *several);
    // In pieces, whatever records and closing tags they cut, the same bytes again.
    const std::string cube = modelPart({unshared(cubeSoup(3, 4, 5))});
    const std::optional<std::string> cubeWhole = stlOfModelPart(cube, 1);
    ASSERT_TRUE(cubeWhole);
    // Pieces of one byte end at every possible place in the text, so each tag, number and closing
    // tag of the small cube gets cut.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
        const std::optional<std::string> pieces = stlOfModelPart(cube, 1, piece);
        ASSERT_TRUE(pieces) << piece;
        EXPECT_TRUE(*pieces == *cubeWhole) << piece;
    }
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 20}) {
        const std::optional<std::string> pieces = stlOfModelPart(model, 3, piece);
        ASSERT_TRUE(pieces) << piece;
        EXPECT_TRUE(*pieces == *one) << piece;
    }
    // A fault deep inside a long list is found by whichever thread has it.
    EXPECT_FALSE(stlOfModelPart(replaced(model, "\"/><triangle v1=\"300000\"", "\"/><triangle v1=\"3O0000\""), 6));
}

// Every case is a text that must give no STL at all, not a partial one. Most are the plain cube's
// model part with a single change, so a refusal can be put down to that change.
TEST(PlateStl, aModelPartOtherThanTheApplicationsOfOneObjectIsLeftToTheWeld)
{
    const IndexedMesh cube = unshared(cubeSoup(0, 0, 10));
    const std::string model = modelPart({cube});
    IndexedMesh outOfRange = cube;
    // Twelve triangles with three corners of their own use the indices 0 to 35, so 36 is the first
    // one past the end.
    outOfRange.triangles.back()[2] = 36;
    IndexedMesh noTriangles = cube;
    noTriangles.triangles.clear();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"two objects", modelPart({cube, cube})},
        {"a corner past the vertices", modelPart({outOfRange})},
        {"no triangles", modelPart({noTriangles})},
        {"four decimals", replaced(model, "x=\"0.00000\"", "x=\"0.0000\"")},
        {"six decimals", replaced(model, "x=\"0.00000\"", "x=\"0.000000\"")},
        {"an exponent", replaced(model, "x=\"0.00000\"", "x=\"0.00000e1\"")},
        {"another object id", replaced(model, "<object id=\"1\"", "<object id=\"2\"")},
        {"a transform on the item",
         replaced(model, "<item objectid=\"1\"/>", "<item objectid=\"1\" transform=\"1\"/>")},
        {"a colour on a triangle", replaced(model, "\"/></triangles>", "\" pid=\"1\"/></triangles>")},
        {"a space between records", replaced(model, "\"/><vertex", "\"/> <vertex")},
        {"a cut end", model.substr(0, model.size() - 1)},
        {"another header", replaced(model, "Vellomar Slicer", "Another Slicer")},
    };
    for (const auto& [what, text] : cases)
        EXPECT_FALSE(stlOfModelPart(text, 4)) << what;
}

// Reads the configuration part alone, first in a form that is accepted and then with departures
// that must each give no object.
TEST(PlateStl, theConfigurationPartGivesTheOneObjectsNameAndSettings)
{
    const IndexedMesh cube = unshared(cubeSoup(0, 0, 10));
    // The name contains an ampersand, quotes and angle brackets, so it comes back equal only if
    // the XML escapes are undone.
    const std::optional<PlateObject> object = singleObjectOf(configPart({cube}, "Tom & \"Jerry\" <3>"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->name, "Tom & \"Jerry\" <3>");
    EXPECT_EQ(object->triangles, 12u);
    // Compared as a vector, so the order counts as well as the texts: values stay as written,
    // "0.200" and not 0.2, and the name is not among the settings.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"layer_height", "0.200"}, {"fill_density", "15%"}, {"support_material", "0"}, {"support_material_auto", "0"}};
    EXPECT_EQ(object->settings, expected);

    const std::string config = configPart({cube}, "cube");
    // The moved volume has 5 as the fourth of the sixteen matrix numbers, which is the x shift
    // when they are read row by row. The repeated setting adds a second layer_height to an object
    // that already has one.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"two objects", configPart({cube, cube}, "cube")},
        {"two instances", replaced(config, "instances_count=\"1\"", "instances_count=\"2\"")},
        {"a modifier", replaced(config, "value=\"ModelPart\"", "value=\"ParameterModifier\"")},
        {"a moved volume", replaced(config, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1")},
        {"a volume's own setting",
         replaced(config, "</volume>",
                  "    <metadata type=\"volume\" key=\"fill_density\" value=\"40%\"/>\n</volume>")},
        {"a second volume",
         replaced(config, "</object>", "<volume firstid=\"0\" lastid=\"11\">\n</volume>\n</object>")},
        {"a volume from triangle 1", replaced(config, "firstid=\"0\"", "firstid=\"1\"")},
        {"a setting twice",
         replaced(config, "<volume", "    <metadata type=\"object\" key=\"layer_height\" value=\"0.3\"/>\n<volume")},
        {"an unknown element", replaced(config, "</object>", "<layer_heights/>\n</object>")},
        {"text in the object", replaced(config, "<volume", "text<volume")},
        {"no name", replaced(config, "key=\"name\" value=\"cube\"", "key=\"title\" value=\"cube\"")},
        {"not well-formed", config.substr(0, config.size() - 3)},
    };
    for (const auto& [what, text] : cases)
        EXPECT_FALSE(singleObjectOf(text)) << what;
}

// Follows whole packages from file to STL and covers the four statuses: written, unsuitable,
// stopped and failed.
TEST(PlateStl, thePackageOfOneObjectBecomesAnStlNamedAfterIt)
{
    ScratchFolder scratch;
    const IndexedMesh cube = unshared(cubeSoup(0, 0, 10));
    // Each package needs a name of its own, since they all lie side by side in the scratch folder
    // until the test ends.
    const auto packageOf = [&](const std::string& name, const std::vector<Entry>& entries) {
        const auto path = scratch.path() / (name + ".3mf");
        writePackage(path, entries);
        return path;
    };
    // The output folder is apart from the packages, so that is_empty below speaks only of what
    // writePlateStl left there.
    const auto folder = scratch.path() / "mesh";
    std::filesystem::create_directory(folder);

    const PlateStl written =
        writePlateStl(packageOf("plate", plateEntries(modelPart({cube}), configPart({cube}, "Cube & Co"))), folder);
    ASSERT_EQ(written.status, PlateStl::Status::written);
    EXPECT_EQ(written.path, folder / "Cube & Co.stl");
    EXPECT_EQ(written.object.settings.size(), 4u);
    EXPECT_EQ(facetsOf(readFile(written.path)).size(), 12u);
    // The later checks expect an empty folder, so the good result has to go first.
    std::filesystem::remove(written.path);

    std::vector<Entry> withProfile = plateEntries(modelPart({cube}), configPart({cube}, "cube"));
    withProfile.push_back({"Metadata/Slic3r_PE_layer_heights_profile.txt", "object_id=1|0.2;0.3\n", 8});
    // Keeps all the vertices but only the first triangle. The configuration part then speaks of
    // one triangle while the model part has twelve, and the two must agree.
    const IndexedMesh oneTriangle{cube.vertices, {cube.triangles[0]}};
    const auto text = scratch.path() / "text.3mf";
    writeFile(text, "solid cube\n");
    const std::vector<std::pair<const char*, std::filesystem::path>> unsuitable = {
        {"a layer-height profile", packageOf("profile", withProfile)},
        {"a name with a slash", packageOf("slash", plateEntries(modelPart({cube}), configPart({cube}, "a/b")))},
        {"an empty name", packageOf("empty", plateEntries(modelPart({cube}), configPart({cube}, "")))},
        {"a volume over part of the mesh",
         packageOf("part", plateEntries(modelPart({cube}), configPart({oneTriangle}, "cube")))},
        {"two objects", packageOf("two", plateEntries(modelPart({cube, cube}), configPart({cube, cube}, "cube")))},
        {"no configuration part", packageOf("bare", {{"3D/3dmodel.model", modelPart({cube}), 8}})},
        {"not a package", text},
    };
    // The status alone is not enough: a refused package must not leave a file behind either, and
    // checking inside the loop names the case that did.
    for (const auto& [what, path] : unsuitable) {
        EXPECT_EQ(writePlateStl(path, folder).status, PlateStl::Status::unsuitable) << what;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << what;
    }

    // This package is of the accepted form, so the two results below come from the stop request
    // and from the missing folder, not from its contents.
    const auto plate = packageOf("stopped", plateEntries(modelPart({cube}), configPart({cube}, "cube")));
    EXPECT_EQ(writePlateStl(plate, folder, [] { return true; }).status, PlateStl::Status::stopped);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // The output folder was never created, so the STL cannot be written; that counts as failed,
    // distinct from a package that is unsuitable.
    EXPECT_EQ(writePlateStl(plate, scratch.path() / "missing").status, PlateStl::Status::failed);
}

} // namespace
} // namespace quenlo::test
