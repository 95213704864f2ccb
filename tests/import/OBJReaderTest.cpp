#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellomar;

namespace {

using Indices = std::vector<std::uint32_t>;

const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

Indices indicesOf(const std::string& text) { return MeshLoader::parseOBJ(text).indices; }

bool isEmpty(const std::string& text)
{
    try {
        MeshLoader::parseOBJ(text);
    } catch (const MeshLoaderError& error) {
        return error.kind() == MeshLoaderError::Kind::empty;
    }
    return false;
}

} // namespace

TEST(OBJReader, QuadIsFannedIntoTwoTriangles)
{
    MeshData mesh = MeshLoader::parseOBJ(kSquare + "f 1 2 3 4\n");
    EXPECT_EQ(mesh.positions, (std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(mesh.normals, (std::vector<Vec3f>(4, Vec3f{0, 0, 1})));
}

TEST(OBJReader, CornerForms)
{
    struct Case {
        const char* face;
        Indices expected;
    };
    const Case cases[] = {
        {"f -4 -3 -2", {0, 1, 2}},          // negative: back from the latest vertex
        {"f 1/1/1 2/2/2 3/3/3", {0, 1, 2}}, // v/vt/vn uses v
        {"f 1//4 2//4 3//4", {0, 1, 2}},    // v//vn uses v
        {"f //1 //2 /3", {0, 1, 2}},        // //vn and /vt use the first number present
        {"f +1 +2 +3", {0, 1, 2}},
        {"f 1\t 2\t3 ", {0, 1, 2}},                  // tab separators
        {"f\t1 2 3", {}},                            // a tab after the keyword: not a face
        {"f 1 2 0 3", {0, 1, 2}},                    // corner 0 dropped, rest fanned
        {"f 1 5 2 x 3", {0, 1, 2}},                  // past the end and non-numeric corners dropped
        {"f 1 2 -5 3", {0, 1, 2}},                   // before the first vertex dropped
        {"f 1 2 99999999999999999999 3", {0, 1, 2}}, // beyond 64 bits dropped
        {"f 0000000000000000000001 -0000000000000000000003 3", {0, 1, 2}}, // long, but small
        {"f 1 2 - 3 +-2 --1 1-", {0, 1, 2}},                               // signs alone or doubled dropped
        {"f 1 2 3 4 1", {0, 1, 2, 0, 2, 3, 0, 3, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(indicesOf(kSquare + c.face + "\nv 9 9 9\nf 1 2 5\n"), [&] {
            Indices all = c.expected;
            all.insert(all.end(), {0, 1, 4});
            return all;
        }()) << c.face;
}

TEST(OBJReader, FacesThatKeepFewerThanThreeCornersAddNothing)
{
    EXPECT_TRUE(isEmpty("f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n")); // vertices after the faces
    EXPECT_TRUE(isEmpty(kSquare + "f 1 2 0\n"));
    EXPECT_TRUE(isEmpty(kSquare + "f 1 2\nf 1\nf\n"));
    EXPECT_TRUE(isEmpty(kSquare)); // vertices but no faces
    EXPECT_TRUE(isEmpty(""));
}

TEST(OBJReader, VertexLines)
{
    // Indented, tab-separated and w-carrying lines count; a tab after the keyword, upper-case V, vn,
    // vt, vp and short lines do not.
    const std::string text = "  v 1\t2\t 3\nv\t5 5 5\nV 7 7 7\nvn 0 0 1\nvt 0 0\nvp 1 1 1\nv 4 5 6 1.0 0.5 0.5\nv 1 2\n"
                             "v a b c\n\tv  7 8 9\t\nf 1 2 3\n";
    MeshData mesh = MeshLoader::parseOBJ(text);
    EXPECT_EQ(mesh.positions, (std::vector<Vec3f>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(mesh.indices, (Indices{0, 1, 2}));
}

TEST(OBJReader, ASkippedVertexShiftsTheNumbering)
{
    // The two-coordinate line is not a vertex, so "4" names nothing and "3" is the fourth line.
    EXPECT_EQ(indicesOf("v 0 0 0\nv 1 0 0\nv 1 1\nv 0 1 0\nf 1 2 3 4\n"), (Indices{0, 1, 2}));
}

TEST(OBJReader, EverythingElseIsIgnoredAndAllGroupsMerge)
{
    const std::string text = "# comment\r\nmtllib a.mtl\r\no first\r\ng g1\r\nusemtl red\r\ns 1\r\n" + kSquare +
                             "f 1 2 3\r\no second\r\nl 1 2\r\nf 1 3 4\r\nF 1 2 3\r\nfo 1 2 3\r\n";
    EXPECT_EQ(indicesOf(text), (Indices{0, 1, 2, 0, 2, 3}));
}

TEST(OBJReader, NonUtf8TextIsReadAsSingleByteText)
{
    EXPECT_EQ(indicesOf("o caf\xE9\n" + kSquare + "f 1 2 3\n"), (Indices{0, 1, 2}));
}

TEST(OBJReader, MoreVerticesThanTheLimitIsMalformed)
{
    MeshLoader::Tuning tuning;
    tuning.maxVertices = 3;
    try {
        MeshLoader::parseOBJ(kSquare + "f 1 2 3\n", tuning);
        ADD_FAILURE() << "loaded";
    } catch (const MeshLoaderError& error) {
        EXPECT_STREQ(error.what(), "The model could not be read: not a valid OBJ file");
    }
}

TEST(OBJReader, ParallelParseEqualsSequentialAtAwkwardChunkSizes)
{
    // Faces refer back across chunk boundaries with positive and negative corners, some valid only
    // once the vertices of earlier chunks are counted, some never.
    std::string text = "o t\xC3\xA9st\r\n";
    int vertices = 0;
    for (int i = 0; i < 200; ++i) {
        text += "v " + std::to_string(i) + " " + std::to_string(i % 7) + " " + std::to_string(i * i % 11) + "\n";
        ++vertices;
        if (i % 9 == 0)
            text += "v 1 2\n"; // skipped
        if (i >= 3) {
            text += "f -1 -2 -3 " + std::to_string(vertices - 3) + "/1/1\r\n";
            text += "f " + std::to_string(i % 4 + 1) + " " + std::to_string(vertices) + " " +
                    std::to_string(vertices + 1) + " " + std::to_string(vertices / 2) + "//3 -" +
                    std::to_string(vertices) + " 0\n";
            text += "f -" + std::to_string(vertices + 1) + " 1 2 3\xE2\x80\xA8";
        }
    }
    MeshLoader::Tuning sequential;
    sequential.threads = 1;
    const MeshData expected = MeshLoader::parseOBJ(text, sequential);
    ASSERT_GT(expected.indices.size(), 1000u);
    fixtures::expectPiecesMatch(
        text, expected,
        [](const std::string& t, const MeshLoader::Tuning& tuning) { return MeshLoader::parseOBJ(t, tuning); },
        {1u, 2u, 5u, 13u, 97u, 4000u});
}
