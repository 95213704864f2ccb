/*
 * Tests for turning a plate of scene objects into a 3MF package. Small plates pin the exact text
 * of the model and config parts, while larger ones check placement, block-wise compression and the
 * finished archive. Objects are built by the helpers here, filtered by printable(), and passed to
 * the XML makers; write() takes the unfiltered plate and does the whole job. Archives are read
 * back through libzip, and once through Python, and compared with the parts generated directly.
 * Failure cases check the error kind and that the disk is left as it was.
 */
#include "package/SceneBuilder.h"
#include "model/ObjectMath.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <regex>

namespace vellomar {
namespace {

using testing::ScratchFolder;

// The lookup result is dereferenced unchecked, so the id has to be one that find() knows.
const PrinterPreset& printer(std::string_view id) { return *PrinterPreset::find(id); }

// Builds a mesh with bounds taken from its positions. At least one position is needed, because the
// bounds start from the first. The indices are stored unchecked, which lets tests pass incomplete
// or out-of-range triples.
std::shared_ptr<MeshData> makeMesh(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices)
{
    auto mesh = std::make_shared<MeshData>();
    mesh->positions = std::move(positions);
    mesh->indices = std::move(indices);
    // One upward normal per vertex keeps the arrays the same length; the directions do not follow
    // the triangles.
    mesh->normals.assign(mesh->positions.size(), Vec3f{0, 0, 1});
    Vec3f low = mesh->positions.front(), high = low;
    for (const Vec3f& p : mesh->positions) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    // Placement is centred on these bounds, so they must match the positions for the expected
    // coordinates to hold.
    mesh->minBound = low;
    mesh->maxBound = high;
    return mesh;
}

// Wraps a mesh as a plate entry with a fresh id. A null mesh stands for an object that is still
// loading.
SceneObject makeObject(std::string name, std::shared_ptr<const MeshData> mesh, ObjectSettings settings = {})
{
    SceneObject object;
    object.id = Uuid::generate();
    object.name = std::move(name);
    object.mesh = std::move(mesh);
    object.settings = settings;
    return object;
}

std::shared_ptr<MeshData> cube(float size)
{
    std::vector<Vec3f> corners;
    // The three bits of i choose the x, y and z side of a corner: i = 5 is binary 101 and gives
    // (size, 0, size).
    for (int i = 0; i < 8; ++i)
        corners.push_back({i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0});
    // Twelve triangles, two for each face of the cube.
    return makeMesh(corners, {0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7, 0, 5, 1, 0, 4, 5,
                              2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3});
}

// A plate of three entries: a four-vertex mesh with an escaped name, an object still loading, and
// a mesh with only two indices.
std::vector<SceneObject> tinyPlate()
{
    // The values are picked to be visible in the output: 14.5 is a rounding tie, and the offsets
    // differ in sign and size so that swapped axes would show.
    ObjectSettings first;
    first.layerHeight = 0.1;
    first.infill = 14.5;
    first.supports = true;
    first.offsetX = 1.5;
    first.offsetY = -2.25;
    ObjectSettings second;
    second.layerHeight = 0.3;
    second.infill = 0;
    second.speedScale = 2;
    // The loading entry sits in the middle, so the object after it shows whether ids are counted
    // over the plate or over the printable items only.
    return {
        makeObject("Bob's A&B <\"q\">", makeMesh({{0, 0, 0}, {10, 0, 0}, {0, 20, 0}, {0, 0, 5}}, {0, 1, 2, 0, 1, 3}),
                   first),
        makeObject("loading", nullptr),
        makeObject("pair", makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 1}}, {0, 1}), second),
    };
}

TEST(SceneBuilder, FixedPartsHaveTheirExactBytes)
{
    EXPECT_EQ(SceneBuilder::contentTypesXML().size(), 321u);
    EXPECT_EQ(SceneBuilder::relationshipsXML().size(), 261u);
    EXPECT_EQ(SceneBuilder::contentTypesXML(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
              "</Types>");
    EXPECT_EQ(SceneBuilder::relationshipsXML(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
              "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
              "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
              "</Relationships>");
}

TEST(SceneBuilder, ModelPartOfATinyPlateIsExact)
{
    const auto plate = tinyPlate();
    // The first mesh spans 10 by 20 by 5, so its centre is (5, 10, 2.5). On the m5c the bed centre
    // is 110, and the corner at the origin lands at x = 0 - 5 + 110 + 1.5 = 106.5 and y = 0 - 10 +
    // 110 - 2.25 = 97.75. Its lowest point is raised to z = 0. The skipped loading entry leaves no
    // gap, so the pair becomes object 2.
    const std::string model = SceneBuilder::makeModelXML(SceneBuilder::printable(plate), printer("m5c"));
    EXPECT_EQ(
        model,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<model unit=\"millimeter\" xml:lang=\"en-US\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
        "<metadata name=\"Application\">Vellomar Slicer</metadata>\n"
        "<resources>\n"
        "<object id=\"1\" type=\"model\"><mesh><vertices>\n"
        "<vertex x=\"106.50000\" y=\"97.75000\" z=\"0.00000\"/>"
        "<vertex x=\"116.50000\" y=\"97.75000\" z=\"0.00000\"/>"
        "<vertex x=\"106.50000\" y=\"117.75000\" z=\"0.00000\"/>"
        "<vertex x=\"106.50000\" y=\"97.75000\" z=\"5.00000\"/></vertices><triangles>\n"
        "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/></triangles></mesh></object>\n"
        "<object id=\"2\" type=\"model\"><mesh><vertices>\n"
        "<vertex x=\"109.00000\" y=\"109.00000\" z=\"0.00000\"/>"
        "<vertex x=\"111.00000\" y=\"109.00000\" z=\"0.00000\"/>"
        "<vertex x=\"109.00000\" y=\"111.00000\" z=\"1.00000\"/></vertices><triangles>\n"
        "</triangles></mesh></object>\n"
        "</resources>\n"
        "<build>\n"
        "<item objectid=\"1\"/>\n"
        "<item objectid=\"2\"/>\n"
        "</build>\n"
        "</model>\n");
    EXPECT_EQ(model.find("Bob"), std::string::npos) << "the model part carries no names";
    // Line ends must be plain line feeds, without carriage returns.
    EXPECT_EQ(model.find('\r'), std::string::npos);
}

TEST(SceneBuilder, ConfigPartOfATinyPlateIsExact)
{
    const auto plate = tinyPlate();
    // The ids here have to match those in the model part, which is why both are made from the same
    // printable list. The speeds of the two objects do not differ by speedScale alone: the
    // perimeter speed goes from 200 to 500 although the scale only doubles. lastid is the index of
    // the last triangle, so two triangles give 1, and the pair without any also gets 0.
    const std::string config = SceneBuilder::makeConfigXML(SceneBuilder::printable(plate), printer("m5c"));
    const std::string name = "Bob's A&amp;B &lt;&quot;q&quot;&gt;";
    EXPECT_EQ(config, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<config>\n"
                      "<object id=\"1\" instances_count=\"1\">\n"
                      "    <metadata type=\"object\" key=\"name\" value=\"" +
                          name +
                          "\"/>\n"
                          "    <metadata type=\"object\" key=\"layer_height\" value=\"0.100\"/>\n"
                          "    <metadata type=\"object\" key=\"fill_density\" value=\"15%\"/>\n"
                          "    <metadata type=\"object\" key=\"support_material\" value=\"1\"/>\n"
                          "    <metadata type=\"object\" key=\"support_material_auto\" value=\"1\"/>\n"
                          "    <metadata type=\"object\" key=\"perimeter_speed\" value=\"200.0\"/>\n"
                          "    <metadata type=\"object\" key=\"external_perimeter_speed\" value=\"75.0\"/>\n"
                          "    <metadata type=\"object\" key=\"infill_speed\" value=\"250.0\"/>\n"
                          "    <metadata type=\"object\" key=\"solid_infill_speed\" value=\"100.0\"/>\n"
                          "    <metadata type=\"object\" key=\"top_solid_infill_speed\" value=\"50.0\"/>\n"
                          "    <metadata type=\"object\" key=\"small_perimeter_speed\" value=\"75.0\"/>\n"
                          "    <metadata type=\"object\" key=\"gap_fill_speed\" value=\"75.0\"/>\n"
                          "    <metadata type=\"object\" key=\"bridge_speed\" value=\"30.0\"/>\n"
                          "<volume firstid=\"0\" lastid=\"1\">\n"
                          "    <metadata type=\"volume\" key=\"name\" value=\"" +
                          name +
                          "\"/>\n"
                          "    <metadata type=\"volume\" key=\"volume_type\" value=\"ModelPart\"/>\n"
                          "    <metadata type=\"volume\" key=\"matrix\" value=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"/>\n"
                          "</volume>\n"
                          "</object>\n"
                          "<object id=\"2\" instances_count=\"1\">\n"
                          "    <metadata type=\"object\" key=\"name\" value=\"pair\"/>\n"
                          "    <metadata type=\"object\" key=\"layer_height\" value=\"0.300\"/>\n"
                          "    <metadata type=\"object\" key=\"fill_density\" value=\"0%\"/>\n"
                          "    <metadata type=\"object\" key=\"support_material\" value=\"0\"/>\n"
                          "    <metadata type=\"object\" key=\"support_material_auto\" value=\"0\"/>\n"
                          "    <metadata type=\"object\" key=\"perimeter_speed\" value=\"500.0\"/>\n"
                          "    <metadata type=\"object\" key=\"external_perimeter_speed\" value=\"300.0\"/>\n"
                          "    <metadata type=\"object\" key=\"infill_speed\" value=\"500.0\"/>\n"
                          "    <metadata type=\"object\" key=\"solid_infill_speed\" value=\"200.0\"/>\n"
                          "    <metadata type=\"object\" key=\"top_solid_infill_speed\" value=\"200.0\"/>\n"
                          "    <metadata type=\"object\" key=\"small_perimeter_speed\" value=\"150.0\"/>\n"
                          "    <metadata type=\"object\" key=\"gap_fill_speed\" value=\"150.0\"/>\n"
                          "    <metadata type=\"object\" key=\"bridge_speed\" value=\"40.0\"/>\n"
                          "<volume firstid=\"0\" lastid=\"0\">\n"
                          "    <metadata type=\"volume\" key=\"name\" value=\"pair\"/>\n"
                          "    <metadata type=\"volume\" key=\"volume_type\" value=\"ModelPart\"/>\n"
                          "    <metadata type=\"volume\" key=\"matrix\" value=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\"/>\n"
                          "</volume>\n"
                          "</object>\n"
                          "</config>\n");
}

TEST(SceneBuilder, MetadataEscapesOnlyTheValue)
{
    EXPECT_EQ(SceneBuilder::metadata("object", "name", "A&B"),
              "    <metadata type=\"object\" key=\"name\" value=\"A&amp;B\"/>\n");
    // The value is treated as raw text, so an ampersand that already begins an entity is escaped
    // again. The apostrophe and the tab pass through unchanged, which is valid inside a
    // double-quoted attribute.
    EXPECT_EQ(SceneBuilder::metadata("o", "k", "&lt;'\t\"<>"),
              "    <metadata type=\"o\" key=\"k\" value=\"&amp;lt;'\t&quot;&lt;&gt;\"/>\n");
    // Control characters XML cannot carry would make the part ill-formed.
    EXPECT_EQ(SceneBuilder::metadata("o", "name", "a\x01\x1b[31m\x7f"),
              "    <metadata type=\"o\" key=\"name\" value=\"a\xEF\xBF\xBD\xEF\xBF\xBD[31m\x7f\"/>\n");
}

TEST(SceneBuilder, FillDensityRoundsHalvesAwayFromZero)
{
    const struct {
        double infill;
        // A plain printf with no decimals would round the tie 14.5 to the even 14, so this row
        // separates the two rules. The row for -0.4 guards against "-0%", and NaN has to become a
        // number a reader can parse.
        const char* expected;
    } cases[] = {{14.5, "15%"}, {0, "0%"}, {0.4, "0%"}, {99.5, "100%"}, {100, "100%"}, {-0.4, "0%"}, {NAN, "0%"}};
    for (const auto& row : cases) {
        ObjectSettings settings;
        settings.infill = row.infill;
        const std::vector<SceneObject> plate{makeObject("x", cube(1), settings)};
        const std::string config = SceneBuilder::makeConfigXML(SceneBuilder::printable(plate), printer("m5"));
        // The closing quote is part of the search text, so a longer value that merely starts with
        // the expected one does not match.
        EXPECT_NE(config.find(std::string("key=\"fill_density\" value=\"") + row.expected + "\""), std::string::npos)
            << "infill " << row.infill;
    }
}

TEST(SceneBuilder, SpeedsAreScaledAndCappedAtTheMaximum)
{
    ObjectSettings settings;
    // Three times the infill speed of 250 goes past the maximum of 500, while three times the
    // bridge speed stays below it, so one object covers both outcomes.
    settings.speedScale = 3;
    const std::vector<SceneObject> plate{makeObject("x", cube(1), settings)};
    const std::string config = SceneBuilder::makeConfigXML(SceneBuilder::printable(plate), printer("m5"));
    EXPECT_NE(config.find("key=\"infill_speed\" value=\"500.0\""), std::string::npos); // 750 capped
    EXPECT_NE(config.find("key=\"bridge_speed\" value=\"150.0\""), std::string::npos); // 3 × 50
    // The layer height was not set here, so this also pins the default of 0.2, written with three
    // decimals.
    EXPECT_NE(config.find("key=\"layer_height\" value=\"0.200\""), std::string::npos);
}

// The triangle list and lastid follow the complete, in-range index triples.
TEST(SceneBuilder, TrianglesAndLastIdFollowTheUsableIndexTriples)
{
    // Each mesh has three positions, so valid indices are 0 to 2. In the fourth row the triples
    // (0,1,2) and (2,1,0) are kept, and the two holding 3 and 4000000000 are dropped, leaving two
    // triangles and lastid 1. The huge index does not fit a signed 32-bit integer, so a signed
    // comparison could mistake it for a negative number. Seven indices are two triples and one
    // leftover, which is ignored.
    const struct {
        const char* what;
        std::vector<std::uint32_t> indices;
        std::size_t triangles;
        const char* lastId;
    } cases[] = {
        {"7 indices", {0, 1, 2, 2, 1, 0, 1}, 2, "lastid=\"1\""},
        {"2 indices", {0, 1}, 0, "lastid=\"0\""},
        {"3 indices", {0, 1, 2}, 1, "lastid=\"0\""},
        {"index past the positions", {0, 1, 2, 0, 1, 3, 4000000000u, 1, 2, 2, 1, 0}, 2, "lastid=\"1\""},
        {"only bad triangles", {3, 1, 2}, 0, "lastid=\"0\""},
    };
    for (const auto& row : cases) {
        const std::vector<SceneObject> plate{makeObject("x", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, row.indices))};
        const auto items = SceneBuilder::printable(plate);
        // An object whose triples are all unusable still counts as printable, and the lines below
        // rely on there being exactly one item.
        ASSERT_EQ(items.size(), 1u) << row.what;
        const std::string model = SceneBuilder::makeModelXML(items, printer("m5"));
        const std::string config = SceneBuilder::makeConfigXML(items, printer("m5"));
        std::size_t count = 0;
        // The trailing space keeps the enclosing "<triangles>" tag out of the count.
        for (std::size_t at = model.find("<triangle "); at != std::string::npos; at = model.find("<triangle ", at + 1))
            ++count;
        EXPECT_EQ(count, row.triangles) << row.what;
        EXPECT_EQ(model.find("v1=\"3\""), std::string::npos) << row.what;
        EXPECT_EQ(model.find("4000000000"), std::string::npos) << row.what;
        EXPECT_NE(config.find(row.lastId), std::string::npos) << row.what;
    }
}

// A vertex read back from the model text. The z text is kept beside the number because "-0.00000"
// and "0.00000" parse to values that compare equal.
struct VertexText {
    double x, y, z;
    std::string zText;
};

// Collects the vertices in document order by matching the exact attribute order and spacing the
// model part uses. A change to that format gives an empty list, so callers need to check the count
// or a value that depends on it.
std::vector<VertexText> vertices(const std::string& model)
{
    static const std::regex vertex("<vertex x=\"([^\"]+)\" y=\"([^\"]+)\" z=\"([^\"]+)\"/>");
    std::vector<VertexText> result;
    for (auto it = std::sregex_iterator(model.begin(), model.end(), vertex); it != std::sregex_iterator(); ++it)
        result.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[3]});
    return result;
}

TEST(SceneBuilder, RotatedObjectIsGroundedAndCentredOnItsOffsets)
{
    ObjectSettings settings;
    // A quarter turn in floating point leaves tiny remainders instead of exact zeros, which makes
    // it a good test of whether the lowest vertex is really put on the bed.
    settings.rotationX = 90;
    settings.offsetX = -40;
    settings.offsetY = 12.5;
    const std::vector<SceneObject> plate{makeObject("cube", cube(10), settings)};
    const auto placed = vertices(SceneBuilder::makeModelXML(SceneBuilder::printable(plate), printer("m5")));
    ASSERT_EQ(placed.size(), 8u);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9, minZ = 1e9;
    std::string lowestText;
    for (const auto& v : placed) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        // The comma keeps both assignments under the condition, so the text always belongs to the
        // current minimum.
        if (v.z < minZ)
            minZ = v.z, lowestText = v.zText;
    }
    // Compared as text so that a negative zero would fail.
    EXPECT_EQ(lowestText, "0.00000");
    // The m5 bed is 235 wide, so the middle of the object belongs at 117.5 - 40 = 77.5 in x and
    // 117.5 + 12.5 = 130 in y. The tolerance is one unit of the fifth decimal, the last one
    // written.
    EXPECT_NEAR((minX + maxX) / 2, 235 / 2.0 - 40, 1e-5);
    EXPECT_NEAR((minY + maxY) / 2, 235 / 2.0 + 12.5, 1e-5);
}

// An object near the bed edge is written where its offsets put it, not pulled back in.
TEST(SceneBuilder, OffsetsAreWrittenAsGiven)
{
    ObjectSettings settings;
    settings.offsetX = 100;
    const std::vector<SceneObject> plate{makeObject("cube", cube(10), settings)};
    const auto placed = vertices(SceneBuilder::makeModelXML(SceneBuilder::printable(plate), printer("m5c")));
    double maxX = -1e9;
    for (const auto& v : placed)
        maxX = std::max(maxX, v.x);
    // Bed centre 110, plus offset 100, plus half the cube's width of 10.
    EXPECT_DOUBLE_EQ(maxX, 215);
}

TEST(SceneBuilder, FmtMatchesCLocalePrintf)
{
    // Exact ties go to the even digit, as in printf: 0.5 gives 0, 2.5 gives 2 and 0.125 gives
    // 0.12. This differs from the fill density, where ties go away from zero. A negative number of
    // decimals acts like none, negative zero keeps its sign, and infinity and NaN get no decimals.
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {0.5, 0, "0"},         {1.5, 0, "2"},        {2.5, 0, "2"},           {-0.0, 3, "-0.000"},
        {0.125, 2, "0.12"},    {2500, 0, "2500"},    {117.5, 5, "117.50000"}, {1e21, 1, "1000000000000000000000.0"},
        {-3.14159, 1, "-3.1"}, {INFINITY, 5, "inf"}, {NAN, 5, "nan"},         {0.1, -2, "0"}};
    for (const auto& row : cases)
        EXPECT_EQ(SceneBuilder::fmt(row.value, row.decimals), row.expected) << row.value << " " << row.decimals;

    std::mt19937_64 random(42);
    // The exponent is drawn evenly, so magnitudes from 0.0000001 to 10,000,000 are equally
    // represented; drawing the value itself would hardly ever give small numbers.
    std::uniform_real_distribution<double> magnitude(-7, 7);
    std::uniform_int_distribution<int> sign(0, 1);
    char expected[512];
    for (int i = 0; i < 20000; ++i) {
        const double value = (sign(random) ? -1 : 1) * std::pow(10.0, magnitude(random));
        // Cycles through 0 to 6 decimals, which includes the 5 used for coordinates.
        const int decimals = i % 7;
        // snprintf follows the process locale, which is the C locale unless something calls
        // setlocale, so the expected text has a decimal point.
        std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
        ASSERT_EQ(SceneBuilder::fmt(value, decimals), expected) << value;
    }
}

// Reads an archive into a map from entry name to content. An archive that cannot be opened gives
// an empty map, which then fails the caller's comparison. The map sorts by name, so entry order is
// not tested through it; readEntriesInOrder is for that.
std::map<std::string, std::string> readArchive(const std::filesystem::path& path)
{
    std::map<std::string, std::string> entries;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The buffer takes its size from the directory record. If the entry cannot be opened or is
        // read short, the zero bytes remain and the comparison fails.
        std::string data(stat.size, '\0');
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(file, data.data(), data.size());
            zip_fclose(file);
        }
        entries[stat.name] = data;
    }
    zip_close(archive);
    return entries;
}

// Names directly inside a folder, sorted because directory_iterator gives no fixed order. Tests
// use it to notice temporary files left behind.
std::vector<std::string> folderListing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SceneBuilder, WritesThePackageAtomicallyOverAnOldOne)
{
    ScratchFolder scratch;
    // Spaces and an ampersand in the path must reach the file system unchanged, with no escaping
    // applied to them.
    const auto output = scratch / "out folder" / "cube & gear plate.3mf";
    testing::writeFile(output, "an older package");
    const auto plate = tinyPlate();

    SceneBuilder::write(plate, printer("m5"), output);

    const auto entries = readArchive(output);
    const auto items = SceneBuilder::printable(plate);
    // The three folder entries are expected explicitly, with empty content, and the generated
    // parts are rebuilt from the same plate and printer.
    const std::map<std::string, std::string> expected{
        {"[Content_Types].xml", std::string(SceneBuilder::contentTypesXML())},
        {"_rels/", ""},
        {"_rels/.rels", std::string(SceneBuilder::relationshipsXML())},
        {"3D/", ""},
        {"3D/3dmodel.model", SceneBuilder::makeModelXML(items, printer("m5"))},
        {"Metadata/", ""},
        {"Metadata/Slic3r_PE_model.config", SceneBuilder::makeConfigXML(items, printer("m5"))},
    };
    EXPECT_EQ(entries, expected);
    // Only the package itself may remain, so any temporary file used on the way must be gone, and
    // the old content has been replaced under the same name.
    EXPECT_EQ(folderListing(output.parent_path()), std::vector<std::string>{"cube & gear plate.3mf"});
}

// An object without a mesh and one with vertices but no indices are both unprintable. By contrast,
// the two-index mesh of tinyPlate still counts, although it yields no triangle.
TEST(SceneBuilder, NothingPrintableThrowsEmptyAndTouchesNothing)
{
    ScratchFolder scratch;
    // The parent folder does not exist yet, so the check at the end can show that the error comes
    // before any folder is created.
    const auto output = scratch / "never" / "plate.3mf";
    const std::vector<SceneObject> plate{makeObject("loading", nullptr),
                                         makeObject("no indices", makeMesh({{0, 0, 0}}, {}))};
    try {
        SceneBuilder::write(plate, printer("m5"), output);
        // Reached when write() returns without throwing; FAIL records the failure and leaves the
        // test.
        FAIL() << "expected SceneBuilderError";
    } catch (const SceneBuilderError& error) {
        EXPECT_EQ(error.kind(), SceneBuilderError::Kind::empty);
        EXPECT_STREQ(error.what(), "There are no loaded objects to slice.");
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "never"));
}

TEST(SceneBuilder, ArchiveFailuresLeaveNoPartialFile)
{
    ScratchFolder scratch;
    const auto plate = tinyPlate();
    // A regular file where the output folder should be, and a non-empty folder at the output path.
    testing::writeFile(scratch / "blocker", "x");
    // Writing a file inside makes the folder non-empty, so it cannot simply be replaced by a file
    // of the same name.
    testing::writeFile(scratch / "taken.3mf" / "keep", "x");
    // The first path has no usable parent folder. The second has one, so a temporary file could be
    // created beside it, and the listings below would reveal it.
    for (const auto& output : {scratch / "blocker" / "plate.3mf", scratch / "taken.3mf"}) {
        try {
            SceneBuilder::write(plate, printer("m5"), output);
            FAIL() << "expected SceneBuilderError for " << output;
        } catch (const SceneBuilderError& error) {
            EXPECT_EQ(error.kind(), SceneBuilderError::Kind::archiveFailed);
            // Searching backwards from position 0 can only match at the start, so this tests the
            // prefix. The rest of the message depends on the system and is left open.
            EXPECT_EQ(std::string(error.what()).rfind("The build plate could not be packaged: ", 0), 0u)
                << error.what();
        }
    }
    // Both obstacles must survive as they were, and nothing may be added next to them or inside
    // the folder.
    EXPECT_EQ(folderListing(scratch.path()), (std::vector<std::string>{"blocker", "taken.3mf"}));
    EXPECT_EQ(folderListing(scratch / "taken.3mf"), std::vector<std::string>{"keep"});
}

// About 8 MB of model text: triangles with their own corners at scattered positions, so the text
// spans several compression blocks and does not compress to almost nothing.
std::vector<SceneObject> largePlate()
{
    // The fixed seed repeats the sequence on a given standard library, but the mapping to floats
    // can differ between libraries. Tests therefore derive their expected text from this mesh and
    // do not hard-code coordinates.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-40, 40);
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    // 40,000 triangles with three corners each give 120,000 vertices. As no corner is shared, the
    // index list simply counts up.
    for (std::uint32_t i = 0; i < 3 * 40'000; ++i) {
        // Braced initialisers are evaluated left to right, so the three draws go to x, y and z in
        // a fixed order. Adding 40 moves z from -40..40 to 0..80.
        positions.push_back({coordinate(random), coordinate(random), coordinate(random) + 40});
        indices.push_back(i);
    }
    // The small cube after the large mesh checks that the output continues correctly from one
    // object to the next.
    return {makeObject("large", makeMesh(std::move(positions), std::move(indices))), makeObject("cube", cube(10))};
}

// One archive entry with the details a plain name-to-content map would lose: the compression
// method, the recorded checksum and whether reading finished without an error.
struct ReadEntry {
    std::string name;
    std::string data;
    zip_uint16_t method = 0;
    zip_uint32_t crc = 0;
    bool readToTheEnd = false; // libzip checks the CRC-32 once a read reaches the end of the entry
};

// Every entry in archive order, read until libzip reports the end.
std::vector<ReadEntry> readEntriesInOrder(const std::filesystem::path& path)
{
    std::vector<ReadEntry> entries;
    int code = 0;
    // ZIP_CHECKCONS adds stricter consistency checks on open, so archive headers that contradict
    // each other fail here and not at some later read.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        // The fatal ASSERT macros need a function returning void, so the failure is recorded by
        // hand and the empty list is returned.
        ADD_FAILURE() << "zip_open failed with " << code;
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        ReadEntry entry{stat.name, {}, stat.comp_method, stat.crc};
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            char buffer[65536];
            zip_int64_t n = 0;
            // zip_fread returns 0 at the end and a negative value on error, and both stop the
            // loop. Reading on until one of them appears is what brings the checksum test into
            // play.
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
                entry.data.append(buffer, static_cast<std::size_t>(n));
            // A negative count, as after a checksum mismatch, leaves this false even if all the
            // bytes arrived.
            entry.readToTheEnd = n == 0;
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

// CRC-32 as zlib computes it over the uncompressed text, for comparison with the value recorded in
// the archive.
std::uint32_t crcOf(std::string_view text)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

TEST(SceneBuilder, LargeModelPartRoundTripsThroughLibzip)
{
    ScratchFolder scratch;
    const auto output = scratch / "large.3mf";
    const auto plate = largePlate();
    const auto items = SceneBuilder::printable(plate);
    const std::string model = SceneBuilder::makeModelXML(items, printer("m5"));
    // Guards the premise of the test: if the plate ever shrank below 6 MiB of text, the checks
    // below could pass without covering a large part.
    ASSERT_GT(model.size(), 6u << 20);

    SceneBuilder::write(plate, printer("m5"), output);

    const auto entries = readEntriesInOrder(output);
    // A list and not a map, because here the order of the entries in the archive is checked as
    // well.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"[Content_Types].xml", std::string(SceneBuilder::contentTypesXML())},
        {"_rels/", ""},
        {"_rels/.rels", std::string(SceneBuilder::relationshipsXML())},
        {"3D/", ""},
        {"3D/3dmodel.model", model},
        {"Metadata/", ""},
        {"Metadata/Slic3r_PE_model.config", SceneBuilder::makeConfigXML(items, printer("m5"))},
    };
    // Has to stop the test on a mismatch, since the loop indexes both lists by the same position.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].first);
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of model text.
        EXPECT_TRUE(entries[i].data == expected[i].second) << entries[i].name;
        EXPECT_TRUE(entries[i].readToTheEnd) << entries[i].name;
        EXPECT_EQ(entries[i].crc, crcOf(expected[i].second)) << entries[i].name;
        // Folder entries are recognised by their trailing slash. They hold no data and are stored,
        // while the parts are deflated.
        const bool folder = entries[i].name.back() == '/';
        EXPECT_EQ(entries[i].method, folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << entries[i].name;
    }
    // The package must be under half the size of the model text alone, which a stored or barely
    // compressed part would miss.
    EXPECT_LT(std::filesystem::file_size(output), model.size() / 2);
    EXPECT_EQ(folderListing(scratch.path()), std::vector<std::string>{"large.3mf"});
}

// The model part of a plate large enough to be written in many stretches on several threads is,
// byte for byte, its definition written out in one pass.
TEST(SceneBuilder, ALargeModelIsWrittenExactlyAsOnePassWouldWriteIt)
{
    auto plate = largePlate();
    // Two rotations and an offset apply to the large object only; the cube keeps its defaults, so
    // settings leaking from one object to the next would change its text.
    plate[0].settings.rotationX = 30;
    plate[0].settings.rotationZ = 75;
    plate[0].settings.offsetX = 12.25;
    const auto items = SceneBuilder::printable(plate);
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
                           "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                           "<metadata name=\"Application\">Vellomar Slicer</metadata>\n<resources>\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ObjectSettings& settings = items[i].object->settings;
        const MeshData& mesh = *items[i].mesh;
        // The reference repeats the placement step by step: centre the mesh on its bounds, rotate
        // it, then move it to the bed centre plus the offsets.
        const Mat3f rotation = ObjectMath::rotationMatrix(settings.rotationX, settings.rotationY, settings.rotationZ);
        const Vec3f centre = (mesh.minBound + mesh.maxBound) / 2.0f;
        // The lowest rotated z must be known before the first vertex is written, so the positions
        // are walked twice.
        float lowest = std::numeric_limits<float>::max();
        for (const Vec3f& v : mesh.positions)
            lowest = std::min(lowest, (rotation * (v - centre)).z);
        expected += "<object id=\"" + std::to_string(i + 1) + "\" type=\"model\"><mesh><vertices>\n";
        for (const Vec3f& v : mesh.positions) {
            const Vec3f p = rotation * (v - centre);
            // The grouping of the sums is part of what is compared. For x and y the rotated float
            // is widened and added to half the bed before the offset, while z is added in float
            // and widened afterwards. Another order could round differently and change the fifth
            // decimal.
            expected += "<vertex x=\"" + SceneBuilder::fmt(settings.offsetX + (235 * 0.5 + double(p.x)), 5) +
                        "\" y=\"" + SceneBuilder::fmt(settings.offsetY + (235 * 0.5 + double(p.y)), 5) + "\" z=\"" +
                        SceneBuilder::fmt(double(-lowest + p.z), 5) + "\"/>";
        }
        expected += "</vertices><triangles>\n";
        // The bound t + 2 skips an incomplete last triple. No range check is needed, because both
        // meshes have only valid indices.
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
            expected += "<triangle v1=\"" + std::to_string(mesh.indices[t]) + "\" v2=\"" +
                        std::to_string(mesh.indices[t + 1]) + "\" v3=\"" + std::to_string(mesh.indices[t + 2]) + "\"/>";
        expected += "</triangles></mesh></object>\n";
    }
    expected += "</resources>\n<build>\n<item objectid=\"1\"/>\n<item objectid=\"2\"/>\n</build>\n</model>\n";
    // One comparison of the whole text, so a stretch that is missing, repeated or out of order
    // fails it wherever the boundaries fall.
    EXPECT_TRUE(SceneBuilder::makeModelXML(items, printer("m5")) == expected);
}

// Checks the package with a zip reader that does not share libzip's code, so a mistake that libzip
// tolerates can still be noticed.
TEST(SceneBuilder, LargeModelPartRoundTripsThroughPythonZipfile)
{
    // A trial import decides whether the test can run; any non-zero status skips it.
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with zipfile is not available";
    ScratchFolder scratch;
    const auto plate = largePlate();
    const std::string model = SceneBuilder::makeModelXML(SceneBuilder::printable(plate), printer("m5"));
    // The expected text goes through a file so that Python can compare raw bytes, with no quoting
    // or size limits of a command line involved.
    testing::writeFile(scratch / "expected.model", model);
    SceneBuilder::write(plate, printer("m5"), scratch / "large.3mf");

    // testzip() reads every member and checks its CRC-32; the model part must then match byte for byte.
    const std::string command = "cd '" + scratch.path().string() +
                                "' && python3 -c \""
                                "import sys, zipfile\n"
                                "z = zipfile.ZipFile('large.3mf')\n"
                                "sys.exit(1 if z.testzip() is not None else 0 if z.read('3D/3dmodel.model') == "
                                "open('expected.model', 'rb').read() else 2)\"";
    // Only a zero status passes. The script exits with 1 if a member is damaged and with 2 if the
    // model part differs; an uncaught Python error also gives a non-zero status.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// The prefix tells the user which stage failed: "prepared" belongs to writeFailed and "packaged"
// to archiveFailed. The detail passed in is appended unchanged.
TEST(SceneBuilderError, TextsCarryTheirPrefixes)
{
    EXPECT_STREQ(SceneBuilderError::writeFailed("disk full").what(),
                 "The build plate could not be prepared: disk full");
    EXPECT_STREQ(SceneBuilderError::archiveFailed("no space").what(),
                 "The build plate could not be packaged: no space");
    EXPECT_EQ(SceneBuilderError::writeFailed("x").kind(), SceneBuilderError::Kind::writeFailed);
}

} // namespace
} // namespace vellomar
