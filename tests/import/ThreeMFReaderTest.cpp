/*
 * Checks how a 3MF archive is opened and its model XML turned into a mesh, then checks the
 * parallel XML parse against the sequential one. The first half feeds whole zip archives to
 * parse3MF and looks at units, numbering, skipped elements, limits and error texts. The second
 * half feeds XML through a source that hands out small pieces or fails on demand:
 * parseModelSequentially gives the reference, parseModelInParallel must match it or say why it
 * gave up, and parseModel must then end with the sequential result. Small windows and chunks make
 * short documents cross many cuts.
 */
#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "import/detail/ThreeMFModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using namespace vellomar;

namespace {

using Indices = std::vector<std::uint32_t>;

// Each string holds the raw attributes of one vertex, so a caller can leave a coordinate out or
// misspell it to test what the reader skips.
std::string vertices(const std::vector<std::string>& coordinates)
{
    std::string out = "<vertices>";
    for (const std::string& xyz : coordinates)
        out += "<vertex " + xyz + "/>";
    return out + "</vertices>";
}

const std::string kTriangle = "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles>";
// The vertices lie at 1 on the x, y and z axes, so the factor of a unit can be read directly from
// positions[0].x and positions[1].y.
const std::string kThreeVertices =
    vertices({"x=\"1\" y=\"0\" z=\"0\"", "x=\"0\" y=\"1\" z=\"0\"", "x=\"0\" y=\"0\" z=\"1\""});

// The two other entries come before the model, so the reader has to search the archive for it;
// entry lets a test give the model another name.
std::string package(const std::string& xml, const std::string& entry = "3D/3dmodel.model")
{
    return fixtures::zipArchive(
        {{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<Relationships/>"}, {entry, xml}});
}

MeshData parse(const std::string& archive) { return MeshLoader::parse3MF(archive); }

// Hands the error back by value so that a test can look at its payload or its full text. After an
// unexpected success the failure is already recorded, and the empty error is returned only because
// the function needs a result.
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
    struct Case {
        const char* unit;
        float x;
    };
    // Unit names match without regard to case, and a missing or unknown unit counts as
    // millimetres, hence the factor 1 for "furlong".
    const Case cases[] = {
        {"unit=\"inch\"", 25.4f},    {"unit=\"Inch\"", 25.4f},       {"unit=\"MilliMeter\"", 1.0f},
        {"unit=\"micron\"", 0.001f}, {"unit=\"centimeter\"", 10.0f}, {"unit=\"FOOT\"", 304.8f},
        {"unit=\"meter\"", 1000.0f}, {"unit=\"furlong\"", 1.0f},     {"", 1.0f},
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
    // The second and third elements are skipped, one for its missing z and one for "bad". Indices
    // count only the vertices that were kept, so 0, 1, 2 mean the first, fourth and fifth
    // elements.
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2}));
}

TEST(ThreeMFReader, TrianglesThatLeaveTheirObjectAreDropped)
{
    // The check has to come before the object's base of 3 is added, or in wider arithmetic:
    // 4294967295 + 3 wraps to 2 in 32 bits and -2 + 3 is 1, and both would silently name vertices
    // of the first object.
    const std::string triangles =
        "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"1\" v3=\"7\"/>"
        "<triangle v1=\"0\" v2=\"1\" v3=\"4294967295\"/><triangle v1=\"0\" v2=\"1\" v3=\"-2\"/>"
        "<triangle v1=\"0\" v2=\"1\"/><triangle v1=\"+1\" v2=\"2\" v3=\"0\"/></triangles>";
    // In the second object (base 3) the index 7 names no vertex and 4294967295 overflows 32 bits.
    MeshData mesh = parse(package(fixtures::modelXML("", {kThreeVertices + kTriangle, kThreeVertices + triangles})));
    // The first triangle of the second object becomes 3, 4, 5, and "+1", 2, 0 becomes 4, 5, 3; the
    // four between them are dropped.
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2, 3, 4, 5, 4, 5, 3}));
    // Normals belong to vertices, not to corners: six of them for nine indices.
    EXPECT_EQ(mesh.normals.size(), 6u);
}

TEST(ThreeMFReader, PrefixedAndOtherElementsAreIgnored)
{
    const std::string body = "<m:vertices xmlns:m=\"urn:x\"><m:vertex x=\"9\" y=\"9\" z=\"9\"/></m:vertices>" +
                             kThreeVertices + "<Vertex x=\"5\" y=\"5\" z=\"5\"/>" + kTriangle;
    MeshData mesh = parse(package(fixtures::modelXML("", {body})));
    // Had the prefixed vertex or the capitalised Vertex been taken, there would be more than three
    // positions, and the triangle could name other corners.
    EXPECT_EQ(mesh.positions.size(), 3u);
}

TEST(ThreeMFReader, ModelEntryIsFoundUnderAnotherName)
{
    const std::string xml = fixtures::modelXML("", {kThreeVertices + kTriangle});
    EXPECT_EQ(parse(package(xml, "3D/Part.MODEL")).positions.size(), 3u);
    EXPECT_EQ(parse(package(xml, "3d/3DModel.model")).positions.size(), 3u);
    // The canonical name wins over an earlier entry with the extension; otherwise archive order decides.
    const std::string other = fixtures::modelXML("unit=\"inch\"", {kThreeVertices + kTriangle});
    // The two models differ in their unit alone, so x tells which entry was read: 1 for the one in
    // millimetres, 25.4 for the one in inches. In the next check a.model/ is a directory and is
    // passed over.
    EXPECT_EQ(parse(fixtures::zipArchive({{"a.model", other}, {"3D/3dmodel.model", xml}})).positions[0].x, 1.0f);
    EXPECT_EQ(parse(fixtures::zipArchive({{"a.model/", ""}, {"b.model", other}, {"c.model", xml}})).positions[0].x,
              25.4f);
}

TEST(ThreeMFReader, ArchiveFailures)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    };
    const std::string xml = fixtures::modelXML("", {kThreeVertices + kTriangle});
    std::string damaged = fixtures::zipArchive({{"3D/3dmodel.model", xml}}, true);
    // The flipped bit turns <resources> into <Resources>, which would also be a mismatched tag.
    // The expected text is still the one for unpacking, so damage to the archive takes precedence
    // over what the XML parser would say.
    damaged[damaged.find("<resources>") + 1] ^= 0x20; // stored entry: the CRC no longer matches
    // The empty archive is a lone end-of-central-directory record, 4 bytes of signature and 18
    // zero bytes. That is a valid zip without entries, so it lacks a model rather than failing to
    // unpack.
    const Case cases[] = {
        {"not a zip", "PK but not really a zip archive at all",
         "The model could not be read: could not unpack the 3MF archive"},
        {"empty file", "", "The model could not be read: could not unpack the 3MF archive"},
        {"damaged entry", damaged, "The model could not be read: could not unpack the 3MF archive"},
        {"no model", fixtures::zipArchive({{"3D/model.xml", xml}, {"3D/", ""}}),
         "The model could not be read: the 3MF archive has no 3D model"},
        {"empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         "The model could not be read: the 3MF archive has no 3D model"},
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
    // The cap is inclusive and measures the model entry alone: its exact size is enough below,
    // even though the archive has other entries.
    tuning.maxInflatedBytes = xml.size() - 1;
    for (unsigned threads : {1u, 2u}) {
        tuning.threads = threads;
        EXPECT_EQ(failure(package(xml), tuning).payload(), "could not unpack the 3MF archive") << threads;
    }
    tuning.maxInflatedBytes = xml.size();
    // threads is still 2 from the loop, so the exact fit is tested with the threaded reading.
    EXPECT_EQ(MeshLoader::parse3MF(package(xml), tuning).positions.size(), 3u);
}

TEST(ThreeMFReader, OneTokenLongerThanTheCapIsInvalid)
{
    // A comment, a start tag and an instruction of about 6000 bytes, under a cap of 5000 and 7000.
    for (const std::string& token :
         {"<!--" + std::string(6000, 'c') + "-->", "<metadata name=\"" + std::string(6000, 'n') + "\"/>",
          "<?pi " + std::string(6000, 'p') + "?>"}) {
        const std::string archive = package(fixtures::modelXML("", {kThreeVertices + token + kTriangle}));
        for (unsigned threads : {1u, 2u, 4u}) {
            MeshLoader::Tuning tuning;
            tuning.threads = threads;
            tuning.minChunkBytes = 64;
            tuning.threeMFWindowBytes = 1000;
            tuning.maxTokenBytes = 5000;
            EXPECT_EQ(failure(archive, tuning).payload(), "invalid 3MF model XML") << threads;
            tuning.maxTokenBytes = 7000;
            EXPECT_EQ(MeshLoader::parse3MF(archive, tuning).positions.size(), 3u) << threads;
        }
    }
}

TEST(ThreeMFReader, MoreVerticesThanTheLimitIsMalformed)
{
    MeshLoader::Tuning tuning;
    // Each object has only three vertices; it is their sum of six that passes the limit, so the
    // count runs over the whole model.
    tuning.maxVertices = 5;
    const std::string archive =
        package(fixtures::modelXML("", {kThreeVertices + kTriangle, kThreeVertices + kTriangle}));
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
    // v3 reaches past the last vertex from i = 39000 on, as 39000 + 1001 = 40001. The final 499 of
    // the 19999 triangles are therefore dropped, and both parses have to drop the same ones.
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
    // Vertex 1001 is written as x = 1.25, y = 1 and z = 1001 % 13 = 0, since 1001 = 77 · 13; in
    // centimetres that makes (12.5, 10, 0).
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
    // Counted after one load that succeeded and one that threw, so files left over from either
    // would raise the number above the two written here.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

// ---- The parallel parse: same content and the same errors as the sequential one ----

namespace {

using MeshLoader::detail::ModelContent;
using MeshLoader::detail::ParallelOutcome;

// A model part handed out `piece` bytes at a time; fails instead of ending when failAt is reached.
class StringSource final : public MeshLoader::detail::ModelSource {
public:
    // piece must be greater than 0, since a read of 0 bytes means the end. The default for failAt
    // lies beyond a position that can be reached, so such a source just ends. A source cannot be
    // rewound, which is why the tests make a new one for each parse.
    StringSource(std::string text, std::size_t piece, std::size_t failAt = std::string::npos)
        : text_(std::move(text))
        , piece_(piece)
        , failAt_(failAt)
    {
    }
    // Returns the number of bytes copied, 0 at the end of the text and -1 for a failure. Errors
    // travel by the return value because the method is noexcept.
    std::int64_t read(char* buffer, std::size_t size) noexcept override
    {
        if (at_ >= failAt_)
            return -1;
        // The subtractions cannot wrap: at_ grows by at most what is left of the text, and the
        // check above ensures that failAt_ is still ahead. The bytes before failAt_ are delivered
        // first, so the failure comes with a later call.
        std::size_t n = std::min({size, piece_, text_.size() - at_, failAt_ - at_});
        std::memcpy(buffer, text_.data() + at_, n);
        at_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    std::string text_;
    std::size_t piece_, failAt_, at_ = 0;
};

// window and chunk are far below useful sizes in these tests, so that even a document of a few
// hundred bytes is cut many times.
MeshLoader::Tuning chunked(std::size_t window, std::size_t chunk, unsigned threads = 4)
{
    MeshLoader::Tuning tuning;
    tuning.threads = threads;
    tuning.threeMFWindowBytes = window;
    tuning.minChunkBytes = chunk;
    return tuning;
}

// The reference, or its error text.
struct Reference {
    // An empty error means the parse succeeded; when it is set, content stays empty.
    ModelContent content;
    std::string error;
};
// Calls the sequential parser directly, with the text in pieces of up to 1 MiB. The tuning matters
// when limits are compared: it must carry the same budget as the parallel run.
Reference sequential(const std::string& xml, const MeshLoader::Tuning& tuning = chunked(64, 1, 1))
{
    StringSource source(xml, 1 << 20);
    try {
        return {MeshLoader::detail::parseModelSequentially(source, tuning), ""};
    } catch (const MeshLoaderError& error) {
        return {{}, error.what()};
    }
}

// Byte for byte, so that NaN coordinates compare too.
template <class T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    // The check for empty vectors comes first because data() may be null then, which memcmp must
    // not be given. Comparing bytes is also stricter than ==, as it tells 0 from -0.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The chunked settings every well-formed document goes through: a cut at every element, cuts a
// few elements apart, and windows smaller than one element, with source pieces of odd sizes.
struct Setting {
    std::size_t window, chunk, piece;
};
// The first three settings have chunks below 100 bytes; the comparison test relies on that when it
// demands more than two chunks from them.
const Setting kSettings[] = {{64, 1, 7}, {64, 13, 64}, {100, 60, 33}, {4096, 200, 1000}};

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The id is fixed at 1, so documents with several meshes repeat it. That does no harm where only
// the parsed content is compared; a test that places the objects has to renumber them first.
std::string mesh(const std::string& vertexElements, const std::string& triangleElements)
{
    return "<object id=\"1\" type=\"model\"><mesh><vertices>" + vertexElements + "</vertices><triangles>" +
           triangleElements + "</triangles></mesh></object>\n";
}

std::string model(const std::string& attributes, const std::string& objects)
{
    // withBuild and the last test search for this build element letter by letter, so a change here
    // has to be made there too.
    return kDeclaration + "<model " + attributes +
           " xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">" + "<resources>\n" + objects +
           "</resources><build><item objectid=\"1\"/></build></model>\n";
}

// The model with another build section.
std::string withBuild(std::string xml, const std::string& build)
{
    const std::string standard = "<build><item objectid=\"1\"/></build>";
    // xml must contain the standard section: if find returned npos, replace would throw
    // std::out_of_range.
    return xml.replace(xml.find(standard), standard.size(), build);
}

const std::string kVertices = "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1.5\" z=\"0\"/>"
                              "<vertex x=\"0\" y=\"0\" z=\"-2e1\"/><vertex x=\"3\" y=\"3\" z=\"3\"/>";
const std::string kTriangles = "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"1\" v2=\"2\" v3=\"3\"/>";

} // namespace

TEST(ThreeMFParallelParse, EqualsTheSequentialParseByteForByte)
{
    struct Case {
        const char* name;
        std::string xml;
    };
    // These documents must all parse without an error. They put things where a cut can mislead a
    // chunk: markup inside comments, CDATA and attribute values, and state set by earlier
    // elements. In the overflow case the second object starts at vertex 4, and 4294967295 + 4
    // would wrap to 3, a vertex of the first object.
    const Case cases[] = {
        {"two objects", model("unit=\"inch\"", mesh(kVertices, kTriangles) + mesh(kVertices, kTriangles))},
        {"unit changes between objects",
         model("unit=\"centimeter\"", mesh(kVertices, kTriangles) + "<model unit=\"MICRON\"/>" +
                                          mesh(kVertices, kTriangles) + "<model/>" + mesh(kVertices, kTriangles))},
        {"skipped vertices and triangles",
         model("", mesh("<vertex x=\"1\" y=\"2\"/>" + kVertices +
                            "<vertex x=\"bad\" y=\"0\" z=\"0\"/><vertex x=\"nan\" y=\"-inf\" z=\"0x1p-3\"/>",
                        kTriangles + "<triangle v1=\"0\" v2=\"-1\" v3=\"2\"/><triangle v1=\"0\" v2=\"1\"/>"))},
        {"comments, CDATA and instructions between elements",
         model("", "<!-- <object><vertex x=\"9\" y=\"9\" z=\"9\"/> -->" +
                       mesh(kVertices + "<![CDATA[<vertex x=\"8\" y=\"8\" z=\"8\"/> ]] ]]>" +
                                "<?note <vertex x=\"7\" y=\"7\" z=\"7\"/> ?><!---->",
                            "<!-- a > b - -->" + kTriangles))},
        {"attribute values with '>' and entities",
         model("", mesh("<vertex note=\"a > b &amp; &lt;c&gt;\" x=\"&#x31;\" y='2&#46;5' z=\"&#51;\"/><vertex x=\"1\" "
                        "y=\"1\" z=\"1\" q='\"/>\"'/>" +
                            kVertices,
                        "<triangle v1=\"&#48;\" v2=\"1\" v3=\"2\" s=\"/>\"/>" + kTriangles))},
        {"open and close forms, whitespace between attributes",
         model("", mesh("<vertex x=\"1\" y=\"2\" z=\"3\"></vertex><vertex\n x=\"4\"\r\n\ty = '5' z=\"6\" \n/>"
                        "<vertex x=\"7\" y=\"8\" z=\"9\" >text</vertex >" +
                            kVertices,
                        "<triangle\tv1=\"0\"\nv2=\"1\" v3=\"2\"></triangle >" + kTriangles))},
        {"runs of vertices and triangles written every way XML allows",
         model("", mesh(kVertices +
                            "<vertex z='3' y = \"2\"\tx=\"1\"/>\n\t<vertex x=\"4\"\n y=\"5\"\r\n z=\"6\" w=\"?\"/>" +
                            kVertices + "<vertex x=\"1 \" y=\"2\" z=\"3\"/><vertex x=\"1\t\" y=\"2\" z=\"3\"/>" +
                            kVertices + "<vertex x=\"7\" y=\"8\" z=\"9\" note=\"caf\xC3\xA9\"/>" + kVertices +
                            "<vertex a='1' b='2' c='3' d='4' e='5' f='6' g='7' h='8' x='1' y='1' z='1'/>" + kVertices +
                            "<vertex x=\"5\" y=\"5\" z=\"5\"/>stray text" + kVertices + kVertices,
                        kTriangles +
                            "<triangle v3='3' v2=\"2\" v1 =\"1\"/> <triangle v1=\"1\" v2=\"2\" v3=\"3\" "
                            "extra=\"a > b\"/>" +
                            kTriangles + "<triangle v1=\"01\" v2=\"2\" v3=\"+3\"/>" + kTriangles + kTriangles))},
        {"objects right at the cuts", model("unit=\"foot\"", mesh(kVertices, kTriangles) + mesh(kVertices, kTriangles) +
                                                                 mesh(kVertices, kTriangles))},
        {"offsets that overflow 32 bits",
         model("", mesh(kVertices, kTriangles) +
                       mesh(kVertices, "<triangle v1=\"0\" v2=\"1\" v3=\"4294967295\"/>" + kTriangles))},
        {"byte order mark, single-quoted encoding, prefixed and unknown elements",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><!-- c --><model><resources>"
         "<m:vertex xmlns:m=\"urn:x\" x=\"5\" y=\"5\" z=\"5\"/><a><b><c>" +
             mesh(kVertices, kTriangles) + "</c></b></a>caf\xC3\xA9<\xC3\xA9l\xC3\xA9ment/></resources></model>"},
        {"no declaration, text and comments after the root",
         "<model><resources>" + mesh(kVertices, kTriangles) + "</resources></model>\n<!-- end --><?pi?>\n"},
        {"components, items, paths and units between them",
         withBuild(
             model("unit=\"inch\"",
                   mesh(kVertices, kTriangles) +
                       "<object id=\"2\"><components><component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 1 2 3\"/>"
                       "<component objectid=\"1\" p:path=\"/3D/a.model\"/><component objectid=\"x\"/></components>"
                       "</object><model unit=\"micron\"/><object id=\"3\"><components><component objectid=\"2\" "
                       "transform=\"0 1 0 -1 0 0 0 0 1 4 5 6\" p:path=\"/3D/b.model\"/></components></object>"),
             "<build><item objectid=\"3\" transform=\"2 0 0 0 2 0 0 0 2 1 1 1\"/><item objectid=\"2\" "
             "p:path=\"/3D/a.model\"/><item objectid=\"1\"/></build>")},
    };
    for (const Case& c : cases) {
        const Reference reference = sequential(c.xml);
        // Without this check a document that fails to parse would give an empty reference, and two
        // empty results would compare as equal.
        ASSERT_EQ(reference.error, "") << c.name;
        for (const Setting& s : kSettings) {
            for (unsigned workers : {1u, 3u}) {
                StringSource source(c.xml, s.piece);
                // workers is passed apart from the tuning, so the count of 4 threads set by
                // chunked does not decide here. With one worker the cuts are the same but the
                // chunks are not parsed side by side.
                auto parallel = MeshLoader::detail::parseModelInParallel(source, chunked(s.window, s.chunk), workers);
                const std::string where = std::string(c.name) + ", window " + std::to_string(s.window) + ", chunk " +
                                          std::to_string(s.chunk) + ", workers " + std::to_string(workers);
                // Giving up would be a correct answer for parseModel but would leave nothing to
                // compare, so the outcome has to be parsed.
                ASSERT_EQ(parallel.outcome, ParallelOutcome::parsed) << where;
                if (s.chunk < 100) {
                    // Shows that cuts really took place. The setting with chunks of 200 bytes is
                    // left out, as a short document may yield too few of them.
                    EXPECT_GT(parallel.chunks, 2u) << where;
                }
                // Compared as bytes because one case has a NaN coordinate, for which == would
                // report a difference.
                EXPECT_TRUE(sameBytes(parallel.content.positions, reference.content.positions)) << where;
                EXPECT_TRUE(sameBytes(parallel.content.indices, reference.content.indices)) << where;
                EXPECT_EQ(parallel.content.objects, reference.content.objects) << where;
                EXPECT_EQ(parallel.content.components, reference.content.components) << where;
                EXPECT_EQ(parallel.content.items, reference.content.items) << where;
                EXPECT_EQ(parallel.content.paths, reference.content.paths) << where;
                EXPECT_EQ(parallel.content.hasBuild, reference.content.hasBuild) << where;
                // Each chunk can see only its own dropped triangles, so this total shows that the
                // chunks' findings were joined.
                EXPECT_EQ(parallel.content.trianglesDropped, reference.content.trianglesDropped) << where;
            }
        }
    }
}

TEST(ThreeMFParallelParse, GivesUpWhereTheSequentialParseMustDecide)
{
    struct Case {
        const char* name;
        std::string xml;
        ParallelOutcome outcome;
    };
    const std::string objects = mesh(kVertices, kTriangles) + mesh(kVertices, kTriangles);
    const std::string good = model("", objects);
    // unsupported marks documents given up because of their overall structure or form, chunkFailed
    // those where parsing a chunk failed. Either way no error text comes from the parallel parse;
    // the sequential one has the final say, be it an error or, as with the Latin-1 case, a mesh.
    const Case cases[] = {
        // Not well-formed: the sequential error text is the one reported.
        {"mismatched tags across a cut", model("", mesh(kVertices, kTriangles) + "<object><mesh></object></mesh>"),
         ParallelOutcome::unsupported},
        {"mismatch only expat sees", model("", objects + "<object><mesh></mesh ></object x>"),
         ParallelOutcome::chunkFailed},
        {"undefined entity", model("", mesh(kVertices + "<vertex x=\"&one;\" y=\"0\" z=\"0\"/>", kTriangles)),
         ParallelOutcome::chunkFailed},
        {"junk after the root", good + "<model/>", ParallelOutcome::unsupported},
        {"text after the root", good + "junk", ParallelOutcome::chunkFailed},
        {"truncated", good.substr(0, good.size() / 2), ParallelOutcome::unsupported},
        {"unclosed root", good.substr(0, good.rfind("</model>")), ParallelOutcome::chunkFailed},
        {"unclosed comment", model("", objects + "<!-- <vertex x=\"1\" y=\"1\" z=\"1\"/>"),
         ParallelOutcome::unsupported},
        {"duplicate attribute", model("", mesh(kVertices + "<vertex x=\"1\" x=\"2\" y=\"0\" z=\"0\"/>", kTriangles)),
         ParallelOutcome::chunkFailed},
        {"less-than in a value", model("", mesh(kVertices + "<vertex x=\"<1\" y=\"0\" z=\"0\"/>", kTriangles)),
         ParallelOutcome::chunkFailed},
        {"declaration not at the start", " " + good, ParallelOutcome::chunkFailed},
        // Well-formed, but read in ways only the sequential parse knows.
        {"doctype with an entity",
         "<?xml version=\"1.0\"?><!DOCTYPE model [<!ENTITY one \"1\">]><model><resources>" +
             mesh(kVertices + "<vertex x=\"&one;\" y=\"&one;\" z=\"&one;\"/>", kTriangles) + "</resources></model>",
         ParallelOutcome::unsupported},
        {"latin-1 encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><model><resources caf\xE9=\"\xE9\">" + objects +
             "</resources></model>",
         ParallelOutcome::unsupported},
        {"utf-16", std::string("\xFF\xFE<\0m\0/\0>\0", 10), ParallelOutcome::unsupported},
        {"a comment longer than the room for a chunk",
         model("", mesh(kVertices, kTriangles) + "<!--" + std::string(3000, '-').replace(0, 1, " ") + " -->" + objects),
         ParallelOutcome::unsupported},
    };
    for (const Case& c : cases) {
        const Reference reference = sequential(c.xml);
        StringSource source(c.xml, 64);
        // The expected outcome holds for these settings only: how the parse gives up may depend on
        // where the cuts fall. The loop below therefore compares just the final result for the
        // other settings.
        EXPECT_EQ(MeshLoader::detail::parseModelInParallel(source, chunked(64, 1), 3).outcome, c.outcome) << c.name;
        for (const Setting& s : kSettings) {
            const MeshLoader::Tuning tuning = chunked(s.window, s.chunk);
            Reference full;
            try {
                // parseModel takes a factory and not a source, because a parallel attempt uses up
                // what it reads and the sequential parse has to start again at the first byte.
                full.content = MeshLoader::detail::parseModel(
                    [&] { return std::make_unique<StringSource>(c.xml, s.piece); }, tuning);
            } catch (const MeshLoaderError& error) {
                full.error = error.what();
            }
            EXPECT_EQ(full.error, reference.error) << c.name << ", chunk " << s.chunk;
            // If both failed, both contents are empty and this holds by itself; for documents that
            // are well-formed it shows that the second parse did not keep pieces of the first.
            EXPECT_TRUE(sameBytes(full.content.positions, reference.content.positions))
                << c.name << ", chunk " << s.chunk;
            EXPECT_TRUE(sameBytes(full.content.indices, reference.content.indices)) << c.name << ", chunk " << s.chunk;
        }
    }
}

TEST(ThreeMFParallelParse, VertexLimitAndSourceFailureEndAsSequentially)
{
    const std::string xml = model("", mesh(kVertices, kTriangles) + mesh(kVertices, kTriangles));
    MeshLoader::Tuning tuning = chunked(64, 1);
    // The document has two objects of four vertices each, so a limit of 7 is passed within the
    // second object, while 8 fits exactly.
    tuning.maxVertices = 7;
    StringSource limited(xml, 64);
    EXPECT_EQ(MeshLoader::detail::parseModelInParallel(limited, tuning, 3).outcome, ParallelOutcome::vertexLimit);
    tuning.maxVertices = 8;
    StringSource enough(xml, 64);
    EXPECT_EQ(MeshLoader::detail::parseModelInParallel(enough, tuning, 3).content.positions.size(), 8u);

    // Past the budget the parallel parse gives the sequential failure itself, unless a chunk's
    // run of vertices and run of triangles both go past (a chunk as large as the document here).
    struct Budget {
        std::uint64_t triangles, vertices;
        ParallelOutcome outcome;
    };
    // The document has 4 triangles and 8 vertices. The first budget is broken by triangles alone,
    // the second by vertices alone and the third by both, which makes the order in which they are
    // counted matter.
    for (const Budget& budget : {Budget{3, 100, ParallelOutcome::tooLarge}, Budget{100, 7, ParallelOutcome::tooLarge},
                                 Budget{1, 1, ParallelOutcome::vertexLimit}}) {
        // A minimum of 1 allows a cut at every element, while one of xml.size() keeps the document
        // in a single chunk; the window of 4096 bytes is large enough to hold it.
        for (std::size_t chunk : {std::size_t(1), xml.size()}) {
            MeshLoader::Tuning small = chunked(4096, chunk);
            small.budget.maxTriangles = budget.triangles;
            small.budget.maxVertices = budget.vertices;
            StringSource source(xml, 64);
            const auto parallel = MeshLoader::detail::parseModelInParallel(source, small, 3);
            const std::string expected = sequential(xml, small).error;
            // Small chunks keep vertices and triangles apart, so the first limit passed is known
            // and even the budget {1, 1} gives the exact error. In a single chunk both runs are
            // over, their order is lost, and the outcome is vertexLimit so that the sequential
            // parse can decide.
            if (chunk == 1 || budget.outcome == ParallelOutcome::tooLarge) {
                // Stops on another outcome, because the next line dereferences error, which is
                // expected to be set for tooLarge.
                ASSERT_EQ(parallel.outcome, ParallelOutcome::tooLarge) << budget.triangles << " " << chunk;
                EXPECT_EQ(parallel.error->what(), expected);
            } else {
                EXPECT_EQ(parallel.outcome, ParallelOutcome::vertexLimit);
            }
        }
    }

    // A source that fails late, after an XML error, is still a damaged archive.
    const std::string broken = model("", mesh(kVertices, kTriangles) + "</oops>" + mesh(kVertices, kTriangles));
    // The source breaks off 10 bytes before the end, well after the stray </oops>. The parallel
    // parse stops at the tag and reports unsupported, but parseModel must still notice the failing
    // source and report the archive, not the XML.
    StringSource failing(broken, 50, broken.size() - 10);
    EXPECT_EQ(MeshLoader::detail::parseModelInParallel(failing, chunked(64, 1), 3).outcome,
              ParallelOutcome::unsupported);
    try {
        MeshLoader::detail::parseModel([&] { return std::make_unique<StringSource>(broken, 50, broken.size() - 10); },
                                       chunked(64, 1));
        ADD_FAILURE() << "parsed";
    } catch (const MeshLoaderError& error) {
        EXPECT_EQ(error.payload(), "could not unpack the 3MF archive");
    }
    // Here the first 200 bytes are well-formed, so the failing source is the first problem met and
    // the outcome names it.
    StringSource failingEarly(xml, 50, 200);
    EXPECT_EQ(MeshLoader::detail::parseModelInParallel(failingEarly, chunked(64, 1), 3).outcome,
              ParallelOutcome::sourceFailed);
}

TEST(ThreeMFParallelParse, PackagesReadTheSameOnEveryThreadCount)
{
    std::string objects, items;
    for (int i = 1; i <= 6; ++i) {
        std::string object = mesh(kVertices, kTriangles);
        // mesh writes id 1 for each object, so the ids are made distinct here; 6 is the length of
        // id="1". The first match is the object's own attribute, as it stands at the start of the
        // text.
        object.replace(object.find("id=\"1\""), 6, "id=\"" + std::to_string(i) + "\"");
        // The extra model element after the third object brings in another unit halfway, so chunks
        // behind it depend on text they do not contain.
        objects += object + (i == 3 ? "<model unit=\"meter\"/>" : "");
        items += "<item objectid=\"" + std::to_string(i) + "\"/>";
    }
    std::string xml = model("unit=\"inch\"", objects);
    // 35 is the length of the standard build element. It places object 1 only; the new section
    // places all six, which gives the 6 · 4 = 24 positions expected below.
    xml.replace(xml.find("<build><item objectid=\"1\"/></build>"), 35, "<build>" + items + "</build>");
    const std::string archive = package(xml);
    const MeshData expected = MeshLoader::parse3MF(archive, chunked(64, 1, 1));
    EXPECT_EQ(expected.positions.size(), 24u);
    for (unsigned threads : {2u, 3u, 8u}) {
        const MeshData mesh = MeshLoader::parse3MF(archive, chunked(128, 50, threads));
        EXPECT_TRUE(sameBytes(mesh.positions, expected.positions)) << threads;
        EXPECT_TRUE(sameBytes(mesh.indices, expected.indices)) << threads;
        EXPECT_TRUE(sameBytes(mesh.normals, expected.normals)) << threads;
    }
    // Also through a whole archive and with four threads, the text of an XML error is the one the
    // sequential parse gives.
    EXPECT_EQ(failure(package("<model><resources></model>"), chunked(64, 1, 4)).payload(), "mismatched tag");
}
