#include "ImportFixtures.h"

#include "import/MeshLoader.h"
#include "import/MeshLoaderError.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellomar;

namespace {

using Indices = std::vector<std::uint32_t>;

std::string vertices(const std::vector<std::string>& coordinates)
{
    std::string out = "<vertices>";
    for (const std::string& xyz : coordinates)
        out += "<vertex " + xyz + "/>";
    return out + "</vertices>";
}

const std::string kTriangle = "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles>";
const std::string kThreeVertices =
    vertices({"x=\"1\" y=\"0\" z=\"0\"", "x=\"0\" y=\"1\" z=\"0\"", "x=\"0\" y=\"0\" z=\"1\""});

std::string package(const std::string& xml, const std::string& entry = "3D/3dmodel.model")
{
    return fixtures::zipArchive({{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<Relationships/>"}, {entry, xml}});
}

MeshData parse(const std::string& archive) { return MeshLoader::parse3MF(archive); }

MeshLoaderError failure(const std::string& archive, const MeshLoader::Tuning& tuning = {})
{
    try {
        MeshLoader::parse3MF(archive, tuning);
    } catch (const MeshLoaderError& error) {
        return error;
    }
    ADD_FAILURE() << "loaded";
    return MeshLoaderError::empty();
}

} // namespace

TEST(ThreeMFReader, UnitsScaleToMillimetres)
{
    struct Case { const char* unit; float x; };
    const Case cases[] = {
        {"unit=\"inch\"", 25.4f},      {"unit=\"Inch\"", 25.4f},     {"unit=\"MilliMeter\"", 1.0f},
        {"unit=\"micron\"", 0.001f},   {"unit=\"centimeter\"", 10.0f}, {"unit=\"FOOT\"", 304.8f},
        {"unit=\"meter\"", 1000.0f},   {"unit=\"furlong\"", 1.0f},   {"", 1.0f},
    };
    for (const Case& c : cases) {
        MeshData mesh = parse(package(fixtures::modelXML(c.unit, {kThreeVertices + kTriangle})));
        EXPECT_EQ(mesh.positions[0].x, c.x) << c.unit;
        EXPECT_EQ(mesh.positions[1].y, c.x) << c.unit;
    }
}

TEST(ThreeMFReader, ObjectsAreMergedWithTheirIndicesOffset)
{
    MeshData mesh = parse(package(fixtures::modelXML("", {kThreeVertices + kTriangle, kThreeVertices + kTriangle})));
    EXPECT_EQ(mesh.positions.size(), 6u);
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2, 3, 4, 5}));
}

TEST(ThreeMFReader, SkippedVertexShiftsTheNumbering)
{
    const std::string body =
        vertices({"x=\"0\" y=\"0\" z=\"0\"", "x=\"1\" y=\"0\"", "x=\"bad\" y=\"0\" z=\"0\"", "x=\"2\" y=\"0\" z=\"0\"",
                  "x=\" 0\" y=\"2\" z=\"+0x1p1\"", "x=\"3\" y=\"3\" z=\"3\" extra=\"1\""}) +
        kTriangle;
    MeshData mesh = parse(package(fixtures::modelXML("", {body})));
    EXPECT_EQ(mesh.positions, (std::vector<Vec3f>{{0, 0, 0}, {2, 0, 0}, {0, 2, 2}, {3, 3, 3}}));
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2}));
}

TEST(ThreeMFReader, OutOfRangeTrianglesAreKeptOverflowingOnesAreNot)
{
    const std::string triangles = "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"1\" v3=\"7\"/>"
                                  "<triangle v1=\"0\" v2=\"1\" v3=\"4294967295\"/><triangle v1=\"0\" v2=\"1\" v3=\"-2\"/>"
                                  "<triangle v1=\"0\" v2=\"1\"/><triangle v1=\"+1\" v2=\"2\" v3=\"0\"/></triangles>";
    // In the second object (base 3) the index 4294967295 overflows 32 bits and is ignored.
    MeshData mesh = parse(package(fixtures::modelXML("", {kThreeVertices + kTriangle, kThreeVertices + triangles})));
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2, 3, 4, 5, 3, 4, 10, 4, 5, 3}));
    EXPECT_EQ(mesh.normals.size(), 6u);
}

TEST(ThreeMFReader, PrefixedAndOtherElementsAreIgnored)
{
    const std::string body = "<m:vertices xmlns:m=\"urn:x\"><m:vertex x=\"9\" y=\"9\" z=\"9\"/></m:vertices>" +
                             kThreeVertices + "<Vertex x=\"5\" y=\"5\" z=\"5\"/>" + kTriangle;
    MeshData mesh = parse(package(fixtures::modelXML("", {body})));
    EXPECT_EQ(mesh.positions.size(), 3u);
}

TEST(ThreeMFReader, ModelEntryIsFoundUnderAnotherName)
{
    const std::string xml = fixtures::modelXML("", {kThreeVertices + kTriangle});
    EXPECT_EQ(parse(package(xml, "3D/Part.MODEL")).positions.size(), 3u);
    EXPECT_EQ(parse(package(xml, "3d/3DModel.model")).positions.size(), 3u);
    // The canonical name wins over an earlier entry with the extension; otherwise archive order decides.
    const std::string other = fixtures::modelXML("unit=\"inch\"", {kThreeVertices + kTriangle});
    EXPECT_EQ(parse(fixtures::zipArchive({{"a.model", other}, {"3D/3dmodel.model", xml}})).positions[0].x, 1.0f);
    EXPECT_EQ(parse(fixtures::zipArchive({{"a.model/", ""}, {"b.model", other}, {"c.model", xml}})).positions[0].x, 25.4f);
}

TEST(ThreeMFReader, ArchiveFailures)
{
    struct Case { const char* name; std::string bytes; const char* text; };
    const std::string xml = fixtures::modelXML("", {kThreeVertices + kTriangle});
    std::string damaged = fixtures::zipArchive({{"3D/3dmodel.model", xml}}, true);
    damaged[damaged.find("<resources>") + 1] ^= 0x20; // stored entry: the CRC no longer matches
    const Case cases[] = {
        {"not a zip", "PK but not really a zip archive at all", "The model could not be read: could not unpack the 3MF archive"},
        {"empty file", "", "The model could not be read: could not unpack the 3MF archive"},
        {"damaged entry", damaged, "The model could not be read: could not unpack the 3MF archive"},
        {"no model", fixtures::zipArchive({{"3D/model.xml", xml}, {"3D/", ""}}),
         "The model could not be read: the 3MF archive has no 3D model"},
        {"empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "The model could not be read: the 3MF archive has no 3D model"},
        {"mismatched tag", package("<model><resources></model>"), "The model could not be read: mismatched tag"},
        {"truncated", package("<model><resources>"), "The model could not be read: no element found"},
        {"not XML", package("solid cube\n"), "The model could not be read: syntax error"},
        {"no triangles", package(fixtures::modelXML("", {kThreeVertices})), "That file doesn’t contain any triangles."},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(failure(c.bytes).what(), c.text) << c.name;
}

TEST(ThreeMFReader, InflatingStopsPastTheCap)
{
    const std::string xml = fixtures::modelXML("", {kThreeVertices + kTriangle});
    MeshLoader::Tuning tuning;
    tuning.maxInflatedBytes = xml.size() - 1;
    for (unsigned threads : {1u, 2u}) {
        tuning.threads = threads;
        EXPECT_EQ(failure(package(xml), tuning).payload(), "could not unpack the 3MF archive") << threads;
    }
    tuning.maxInflatedBytes = xml.size();
    EXPECT_EQ(MeshLoader::parse3MF(package(xml), tuning).positions.size(), 3u);
}

TEST(ThreeMFReader, MoreVerticesThanTheLimitIsMalformed)
{
    MeshLoader::Tuning tuning;
    tuning.maxVertices = 5;
    const std::string archive = package(fixtures::modelXML("", {kThreeVertices + kTriangle, kThreeVertices + kTriangle}));
    EXPECT_EQ(failure(archive, tuning).payload(), "invalid 3MF model XML");
}

TEST(ThreeMFReader, PipelinedParseEqualsSequentialAcrossManySlices)
{
    // About 3 MB of XML, so that the model crosses several inflate slices.
    std::string body = "<vertices>";
    for (int i = 0; i < 40000; ++i)
        body += "<vertex x=\"" + std::to_string(i % 1000) + ".25\" y=\"" + std::to_string(i / 1000) + "\" z=\"" +
                std::to_string(i % 13) + "\"/>";
    body += "</vertices><triangles>";
    for (int i = 0; i + 2 < 40000; i += 2)
        body += "<triangle v1=\"" + std::to_string(i) + "\" v2=\"" + std::to_string(i + 1) + "\" v3=\"" +
                std::to_string(i + 1001) + "\"/>";
    body += "</triangles>";
    const std::string archive = package(fixtures::modelXML("unit=\"centimeter\"", {body}));
    MeshLoader::Tuning one, two;
    one.threads = 1;
    two.threads = 2;
    const MeshData expected = MeshLoader::parse3MF(archive, one);
    EXPECT_EQ(expected.positions.size(), 40000u);
    EXPECT_EQ(expected.positions[1001], (Vec3f{10.0f * 1.25f, 10.0f, 10.0f * 0.0f + 10.0f * (1001 % 13)}));
    EXPECT_EQ(MeshLoader::parse3MF(archive, two), expected);
}

TEST(ThreeMFReader, LoadReadsAFileAndLeavesNothingBehind)
{
    fixtures::TempDir dir;
    auto path = dir.write("plate (1) & co.3mf", package(fixtures::modelXML("", {kThreeVertices + kTriangle})));
    EXPECT_EQ(MeshLoader::load(path).indices, (Indices{0, 1, 2}));
    auto notZip = dir.write("broken.3mf", "not a zip");
    EXPECT_THROW(MeshLoader::load(notZip), MeshLoaderError);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}
