/*
 * Checks how STL bytes become a mesh, by building small files in memory and comparing positions,
 * indices, normals and bounds with values worked out by hand. parseSTL decides from the file size
 * and the stored facet count whether the data is binary, and otherwise reads it as text;
 * parseASCIISTL and parseBinarySTL are called directly where that choice must stay out of the
 * test. Failures are told apart by the kind, payload or text of the MeshLoaderError. Two tests
 * also compare a sequential result with split readings of the same input, which must agree.
 */
#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vellomar;
using fixtures::Facet;

namespace {

// The edges from the first corner are (3, 0, 0) and (0, 4, 0); their cross product (0, 0, 12)
// makes the unit normal (0, 0, 1).
const Facet kFacet = {Vec3f{1, 2, 3}, Vec3f{4, 2, 3}, Vec3f{1, 6, 3}};

// Three ASCII vertex lines that the text reader accepts, distinguishable from kFacet.
const std::string kTextFacet = "\nvertex 7 0 0\nvertex 8 0 0\nvertex 7 1 0\n";

// Pads with spaces to exactly size bytes. resize would also cut a longer text, so size must be at
// least text.size(): the 40 bytes of kTextFacet get 4056 spaces for a size of 4096, and its vertex
// lines stay readable.
std::string padded(const std::string& text, std::size_t size)
{
    std::string out = text;
    out.resize(size, ' ');
    return out;
}

// Turns the exception into a value a test can compare. ADD_FAILURE records a failure without
// leaving the function, so something must still be returned; unsupported is not a kind the callers
// here expect, so their comparison fails too.
MeshLoaderError::Kind errorKind(std::string_view bytes)
{
    try {
        MeshLoader::parseSTL(bytes);
    } catch (const MeshLoaderError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return MeshLoaderError::Kind::unsupported;
}

// Goes straight to the text reader, so that the size rule in parseSTL has no say in tests about
// line syntax.
std::vector<Vec3f> textPositions(const std::string& text) { return MeshLoader::parseASCIISTL(text).positions; }

} // namespace

TEST(BinarySTL, OneFacetIs134BytesAndLoadsThreePositions)
{
    const std::string file = fixtures::binarySTL({kFacet});
    // A binary STL has an 80-byte header, a 4-byte facet count and 50 bytes per facet: 80 + 4 + 50
    // = 134. The test stops here on another size, because parseSTL might then read the file as
    // text.
    ASSERT_EQ(file.size(), 134u);
    MeshData mesh = MeshLoader::parseSTL(file);
    EXPECT_EQ(mesh.positions, (std::vector<Vec3f>{kFacet[0], kFacet[1], kFacet[2]}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(mesh.normals, (std::vector<Vec3f>(3, Vec3f{0, 0, 1})));
    EXPECT_EQ(mesh.minBound, (Vec3f{1, 2, 3}));
    // Bounds are taken axis by axis and need not be a corner: this one joins x = 4 of the second
    // vertex with y = 6 of the third.
    EXPECT_EQ(mesh.maxBound, (Vec3f{4, 6, 3}));
}

TEST(BinarySTL, SizeRuleDecidesBetweenBinaryAndText)
{
    const std::vector<Vec3f> binary = {kFacet[0], kFacet[1], kFacet[2]};
    const std::vector<Vec3f> text = {{7, 0, 0}, {8, 0, 0}, {7, 1, 0}};
    // The trailing bytes hold vertex lines, so a text read shows itself in the result.
    struct Case {
        const char* name;
        std::string file;
        std::vector<Vec3f> expected;
    };
    // A matching size outweighs a header that begins with "solid", while a count of 0 leads to the
    // text reader. In the last case two facets need 84 + 2 · 50 = 184 bytes, but 134 bytes plus
    // the 40 of kTextFacet make only 174, so the count still does not fit.
    const Case cases[] = {
        {"4096 trailing bytes", fixtures::binarySTL({kFacet}, "binary", padded(kTextFacet, 4096)), binary},
        {"4097 trailing bytes", fixtures::binarySTL({kFacet}, "binary", padded(kTextFacet, 4097)), text},
        {"header starts with solid", fixtures::binarySTL({kFacet}, "solid cube"), binary},
        {"count 0", fixtures::binarySTL({}, "solid zero") + kTextFacet, text},
        {"count larger than the file", fixtures::binarySTL({kFacet, kFacet}).substr(0, 134) + kTextFacet, text},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshLoader::parseSTL(c.file).positions, c.expected) << c.name;
}

TEST(BinarySTL, HugeCountsAndShortFilesNeverReadPastTheData)
{
    std::string file = fixtures::binarySTL({kFacet});
    file[80] = file[81] = file[82] = file[83] = '\xFF';           // 2^32 − 1 facets claimed
    EXPECT_EQ(errorKind(file), MeshLoaderError::Kind::malformed); // no text either: cut short
    // Neither input reaches the 84 bytes that precede the first facet, and neither has a vertex
    // line, so they count as empty and not as malformed like the file above.
    EXPECT_EQ(errorKind(std::string(14, 'x')), MeshLoaderError::Kind::empty);
    EXPECT_EQ(errorKind(""), MeshLoaderError::Kind::empty);
    // Called directly with a count the data cannot hold, the binary reader refuses.
    try {
        // The size check has to be done in more than 32 bits: 84 + 50 · (2^32 − 1) would wrap to
        // 34, which seems to fit into the 134 bytes at hand.
        MeshLoader::parseBinarySTL(file, 0xFFFFFFFFu);
        ADD_FAILURE() << "read past the data";
    } catch (const MeshLoaderError& error) {
        EXPECT_STREQ(error.what(), "The model could not be read: not a valid STL file");
    }
}

TEST(BinarySTL, AFileCutShortSaysSoInsteadOfHavingNoTriangles)
{
    const std::string whole = fixtures::binarySTL({kFacet, kFacet, kFacet});
    struct Case {
        std::size_t size;
        std::string text;
    };
    // Three facets take 84 + 150 = 234 bytes. Only whole facets are reported as held: 233 bytes
    // leave 149 after the count, so 149 / 50 gives 2, and 84 bytes leave none.
    const Case cases[] = {
        {whole.size() - 1,
         "The model could not be read: the binary STL file is truncated (it holds 2 of its 3 triangles)"},
        {84, "The model could not be read: the binary STL file is truncated (it holds 0 of its 3 triangles)"},
    };
    for (const Case& c : cases) {
        try {
            MeshLoader::parseSTL(whole.substr(0, c.size));
            ADD_FAILURE() << c.size << " bytes loaded";
        } catch (const MeshLoaderError& error) {
            EXPECT_EQ(error.what(), c.text) << c.size;
        }
    }
    // Text (no NUL byte) that merely fails the size rule keeps its own outcome.
    EXPECT_EQ(errorKind("solid x\nfacet normal 0 0 1\nendsolid\n" + std::string(100, ' ')),
              MeshLoaderError::Kind::empty);
}

TEST(BinarySTL, MoreVerticesThanTheLimitIsMalformed)
{
    MeshLoader::Tuning tuning;
    // Two facets bring six vertices, one past this limit. The limit itself is still allowed, as
    // the second load with 6 shows.
    tuning.maxVertices = 5;
    const std::string two = fixtures::binarySTL({kFacet, kFacet});
    try {
        MeshLoader::parseSTL(two, tuning);
        ADD_FAILURE() << "loaded";
    } catch (const MeshLoaderError& error) {
        EXPECT_EQ(error.payload(), "not a valid STL file");
    }
    tuning.maxVertices = 6;
    EXPECT_EQ(MeshLoader::parseSTL(two, tuning).positions.size(), 6u);
}

TEST(BinarySTL, NaNCoordinatesLoadAndStayOutOfTheBounds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshData mesh =
        MeshLoader::parseSTL(fixtures::binarySTL({{Vec3f{nan, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0, 1, 0}}, kFacet}));
    ASSERT_EQ(mesh.positions.size(), 6u);
    EXPECT_TRUE(std::isnan(mesh.positions[0].x));
    // The smallest x comes from the vertex (0, 1, 0) of the same facet: a NaN coordinate is passed
    // over, but its facet still takes part in the bounds.
    EXPECT_EQ(mesh.minBound.x, 0.0f);
    // Edges that start at the NaN vertex are NaN themselves, so no normal can be computed and the
    // default (0, 0, 1) stays.
    EXPECT_EQ(mesh.normals[0], (Vec3f{0, 0, 1}));
}

TEST(ASCIISTL, ReadsOnlyLowerCaseVertexLinesFollowedByASpace)
{
    struct Case {
        const char* line;
        bool accepted;
        Vec3f value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Numbers take a sign, an exponent, a hexadecimal form or a bare fraction: +1.5e1 is 15,
    // -0x1p-2 is -1/4 and .25 needs no leading zero.
    const Case cases[] = {
        {"vertex 1 2 3", true, {1, 2, 3}},
        {"\t\tvertex 1 2 3", true, {1, 2, 3}},                 // tab indentation
        {"  vertex 1\t 2  3 9 extra", true, {1, 2, 3}},        // tabs and runs split, extra pieces ignored
        {"\xC2\xA0vertex 1 2 3\xE3\x80\x80", true, {1, 2, 3}}, // Unicode spaces trimmed
        {"vertex +1.5e1 -0x1p-2 .25", true, {15, -0.25f, 0.25f}},
        {"vertex inf -Infinity 1", true, {inf, -inf, 1}},
        {"VERTEX 1 2 3", false, {}},
        {"Vertex 1 2 3", false, {}},
        {"vertex\t1 2 3", false, {}},  // tab right after the keyword
        {"vertex 1 2", false, {}},     // too few pieces
        {"vertex 1 2 3x", false, {}},  // the whole piece must parse
        {"vertex 1,5 2 3", false, {}}, // no locale: comma is not a decimal point
        {"vertex 1\xC2\xA0"
         "2 3 4",
         false,
         {}}, // no-break space does not split
        {"vertexx 1 2 3", false, {}},
        {"facet normal 0 0 1", false, {}},
    };
    for (const Case& c : cases) {
        // The three plain vertices keep the text from being empty when the line under test is
        // refused. An accepted line comes first and makes four positions, so it is found at index
        // 0.
        std::string text = "solid s\n" + std::string(c.line) + "\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\n";
        std::vector<Vec3f> positions = textPositions(text);
        ASSERT_EQ(positions.size(), c.accepted ? 4u : 3u) << c.line;
        if (c.accepted) {
            EXPECT_EQ(positions[0], c.value) << c.line;
        }
    }
}

TEST(ASCIISTL, NulBytesInsideAPieceSkipTheLine)
{
    // The explicit length of 28 keeps the NUL bytes; without it the string would end after the 12
    // characters before the first one. The pieces "3\0" and "4\0" do not parse as whole numbers,
    // so both lines are dropped.
    const std::string text =
        std::string("vertex 1 2 3\0\nvertex 4\0 5 6\n", 28) + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";
    EXPECT_EQ(textPositions(text).size(), 3u);
}

TEST(ASCIISTL, NaNIsAcceptedAsACoordinate)
{
    std::vector<Vec3f> positions = textPositions("vertex nan 0 0\nvertex 1 0 0\nvertex 0 1 0\n");
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_TRUE(std::isnan(positions[0].x));
}

TEST(ASCIISTL, EveryLineBreakEndsALine)
{
    const std::vector<Vec3f> expected = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // A break the reader did not know would leave the whole text as one line starting with
    // "solid", without a single vertex. The last three entries are U+0085, U+2028 and U+2029 in
    // UTF-8.
    for (const char* breakText : {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        const std::string b = breakText;
        std::string text = "solid s" + b + "facet normal 0 0 0" + b + "outer loop" + b + "vertex 1 0 0" + b +
                           "vertex 0 1 0" + b + "vertex 0 0 1" + b + "endloop" + b + "endfacet" + b + "endsolid s" + b;
        EXPECT_EQ(textPositions(text), expected) << "break of " << b.size() << " bytes";
    }
}

TEST(ASCIISTL, NonUtf8SolidNameIsReadAsSingleByteText)
{
    // "café" in Latin-1: not UTF-8, so the file is read byte by byte and still loads.
    MeshData mesh = MeshLoader::parseSTL("solid caf\xE9\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nendsolid caf\xE9\n");
    EXPECT_EQ(mesh.positions.size(), 3u);
    // In single-byte text, bytes that would be U+0085 in UTF-8 are ordinary characters.
    const std::vector<Vec3f> positions =
        textPositions("solid \xFF\nvertex 1 0 0\xC2\x85vertex 9 9 9\nvertex 0 1 0\nvertex 0 0 1\nvertex 1 1 1\n");
    // The byte FF cannot occur in UTF-8, so the text is read byte by byte. The line with C2 85
    // then stays whole, its third piece is no number, and both vertices on it are lost; as a line
    // break it would have given five positions.
    EXPECT_EQ(positions, (std::vector<Vec3f>{{0, 1, 0}, {0, 0, 1}, {1, 1, 1}}));
}

TEST(ASCIISTL, TwoVerticesAreEmptyAndCollinearVerticesKeepTheDefaultNormal)
{
    try {
        MeshLoader::parseSTL("solid s\nvertex 1 0 0\nvertex 0 1 0\nendsolid s\n");
        ADD_FAILURE() << "loaded two vertices";
    } catch (const MeshLoaderError& error) {
        EXPECT_STREQ(error.what(), "That file doesn’t contain any triangles.");
    }
    MeshData mesh = MeshLoader::parseSTL("solid s\nvertex 0 0 0\nvertex 1 1 1\nvertex 2 2 2\nendsolid s\n");
    // The edges (1, 1, 1) and (2, 2, 2) are parallel, so their cross product is zero and cannot be
    // normalised.
    EXPECT_EQ(mesh.normals, (std::vector<Vec3f>(3, Vec3f{0, 0, 1})));
}

TEST(ASCIISTL, VertexLinesFormTrianglesInFileOrderRegardlessOfFacets)
{
    MeshData mesh = MeshLoader::parseSTL("solid s\nvertex 0 0 0\nvertex 1 0 0\nfacet\nvertex 0 1 0\nvertex 5 5 5\n");
    // The "facet" line between the vertices does not restart the grouping, so the first three form
    // the triangle. The fourth keeps its position and its index, although no triangle is complete
    // behind it.
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(mesh.normals[3], (Vec3f{0, 0, 1}));
    EXPECT_EQ(mesh.normals[0], (Vec3f{0, 0, 1}));
}

TEST(ASCIISTL, ParallelParseEqualsSequentialAtAwkwardChunkSizes)
{
    std::string text = "solid \xC3\xA9t\xC3\xA9\r\n";
    for (int i = 0; i < 300; ++i) {
        // Breaks of two, one and three bytes take turns, so a cut can fall inside a break as well
        // as inside a number or keyword.
        const char* breakText = i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\xE2\x80\xA8";
        text += "  facet normal 0 0 1" + std::string(breakText) + "\tvertex " + std::to_string(i) + " " +
                std::to_string(i * 0.5) + " 1e-3" + breakText + "vertex " + std::to_string(-i) + " 0x1p" +
                std::to_string(i % 7) + " 2" + breakText + (i % 5 == 0 ? "vertex bad 1 2" : "vertex 3 3 3") + "\n";
    }
    MeshLoader::Tuning sequential;
    sequential.threads = 1;
    const MeshData expected = MeshLoader::parseASCIISTL(text, sequential);
    // Of the 900 vertex lines the 60 with "bad" are refused, which leaves 840. The check guards
    // against comparing two nearly empty results.
    ASSERT_GT(expected.positions.size(), 800u);
    fixtures::expectPiecesMatch(
        text, expected,
        [](const std::string& t, const MeshLoader::Tuning& tuning) { return MeshLoader::parseASCIISTL(t, tuning); },
        {1u, 2u, 3u, 7u, 61u, 1000u});
}

TEST(BinarySTL, ParallelReadEqualsTheSequentialRule)
{
    // Large enough to be read, bounded and normalled in several pieces. The first half of the
    // vertices have NaN x, so the bounds must take x from the second half; every seventh facet is
    // degenerate and keeps the default normal.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Facet> facets;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        float x = i < count / 2 ? nan : static_cast<float>(i % 1000) * 0.5f;
        float y = static_cast<float>(i / 1000);
        if (i % 7 == 0)
            facets.push_back({Vec3f{x, y, 0}, Vec3f{x, y, 0}, Vec3f{x, y, 0}});
        else
            facets.push_back({Vec3f{x, y, 1}, Vec3f{x + 1, y, static_cast<float>(i % 3)}, Vec3f{x, y + 2, 0.5f}});
    }
    const std::string file = fixtures::binarySTL(facets);

    std::vector<Vec3f> positions;
    for (const Facet& facet : facets)
        positions.insert(positions.end(), facet.begin(), facet.end());
    std::vector<std::uint32_t> indices(positions.size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint32_t>(i);
    // The reference gets its normals and bounds from finish, on positions assembled without the
    // reader. Both vectors are used again below, so they must not be moved into the call.
    const MeshData expected = MeshLoader::finish(positions, indices);
    EXPECT_EQ(expected.minBound.x, 0.0f);
    // In the second half x reaches 999 · 0.5 = 499.5 and the second vertex adds 1, giving 500.5; y
    // reaches 199 and the third vertex adds 2, giving 201.
    EXPECT_EQ(expected.maxBound.x, 500.5f);
    EXPECT_EQ(expected.minBound.y, 0.0f);
    EXPECT_EQ(expected.maxBound.y, 201.0f);

    for (unsigned threads : {1u, 3u, 16u}) {
        MeshLoader::Tuning tuning;
        tuning.threads = threads;
        const MeshData mesh = MeshLoader::parseSTL(file, tuning);
        ASSERT_EQ(mesh.positions.size(), positions.size());
        // Compares bytes, because half of the x values are NaN and NaN is not equal to itself
        // under ==.
        EXPECT_EQ(std::memcmp(mesh.positions.data(), positions.data(), positions.size() * sizeof(Vec3f)), 0);
        EXPECT_EQ(mesh.indices, indices) << threads;
        EXPECT_EQ(mesh.normals, expected.normals) << threads;
        EXPECT_EQ(mesh.minBound, expected.minBound) << threads;
        EXPECT_EQ(mesh.maxBound, expected.maxBound) << threads;
    }
}
