#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellomar;
using vellomar::fixtures::TempDir;

namespace {

const std::vector<fixtures::Facet> kOneFacet = {{Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0, 1, 0}}};

template <class F> MeshLoaderError loaderErrorOf(F&& f)
{
    try {
        f();
    } catch (const MeshLoaderError& error) {
        return error;
    }
    ADD_FAILURE() << "no MeshLoaderError thrown";
    return MeshLoaderError::empty();
}

} // namespace

TEST(MeshLoaderError, DescriptionsAreTheUserFacingTexts)
{
    EXPECT_STREQ(MeshLoaderError::unsupported("stp").what(), "“stp” files aren’t supported yet. Try STL, OBJ or 3MF.");
    EXPECT_STREQ(MeshLoaderError::malformed("not a valid STL file").what(),
                 "The model could not be read: not a valid STL file");
    EXPECT_STREQ(MeshLoaderError::empty().what(), "That file doesn’t contain any triangles.");
    EXPECT_EQ(MeshLoaderError::malformed("x").kind(), MeshLoaderError::Kind::malformed);
    EXPECT_EQ(MeshLoaderError::malformed("x").payload(), "x");
    EXPECT_EQ(MeshLoaderError::unsupported("").payload(), "");
}

TEST(MeshLoaderLoad, PicksTheReaderByLowerCasedExtension)
{
    TempDir dir;
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string threeMF = fixtures::zipArchive(
        {{"3D/3dmodel.model",
          fixtures::modelXML("", {"<vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
                                  "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" "
                                  "v3=\"2\"/></triangles>"})}});
    for (const auto& path : {dir.write("part.STL", fixtures::binarySTL(kOneFacet)),
                             dir.write("My Part & Co.stl", fixtures::binarySTL(kOneFacet)), dir.write("part.Obj", obj),
                             dir.write("part.3MF", threeMF)}) {
        SCOPED_TRACE(path.string());
        MeshData mesh = MeshLoader::load(path);
        EXPECT_EQ(mesh.positions.size(), 3u);
        EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2}));
        EXPECT_EQ(mesh.normals[0], (Vec3f{0, 0, 1}));
    }
}

TEST(MeshLoaderLoad, OtherExtensionsAreUnsupported)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string payload;
        std::string text;
    };
    const Case cases[] = {
        {"part.stp", "stp", "“stp” files aren’t supported yet. Try STL, OBJ or 3MF."},
        {"part.STEP", "step", "“step” files aren’t supported yet. Try STL, OBJ or 3MF."},
        {"part", "", "“” files aren’t supported yet. Try STL, OBJ or 3MF."},
    };
    for (const Case& c : cases) {
        auto path = dir.write(c.name, fixtures::binarySTL(kOneFacet));
        MeshLoaderError error = loaderErrorOf([&] { MeshLoader::load(path); });
        EXPECT_EQ(error.kind(), MeshLoaderError::Kind::unsupported) << c.name;
        EXPECT_EQ(error.payload(), c.payload);
        EXPECT_EQ(std::string(error.what()), c.text);
    }
}

TEST(MeshLoaderLoad, FileSystemErrorsPassThroughUnwrapped)
{
    TempDir dir;
    for (const char* name : {"missing.stl", "missing.obj", "missing.3mf"}) {
        try {
            MeshLoader::load(dir.path() / name);
            ADD_FAILURE() << name << " loaded";
        } catch (const MeshLoaderError&) {
            ADD_FAILURE() << name << " was wrapped";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.errorNumber(), ENOENT) << name;
        }
    }
}

TEST(MeshLoaderFinish, FewerThanThreePositionsOrIndicesIsEmpty)
{
    const std::vector<Vec3f> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(loaderErrorOf([&] {
                  MeshLoader::finish({three[0], three[1]}, {0, 1, 2});
              }).kind(),
              MeshLoaderError::Kind::empty);
    EXPECT_EQ(loaderErrorOf([&] { MeshLoader::finish(three, {0, 1}); }).kind(), MeshLoaderError::Kind::empty);
    EXPECT_NO_THROW(MeshLoader::finish(three, {0, 1, 2}));
}

TEST(MeshLoaderFinish, LaterTrianglesOverwriteSharedNormalsAndBadTrianglesAreKeptButSkipped)
{
    // Triangle A faces +z, triangle B (sharing vertices 0 and 1) faces +y; a degenerate triangle and
    // one past the end follow and change nothing.
    const std::vector<Vec3f> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 3, 1, 0, 1, 4, 0, 1, 9, 2};
    MeshData mesh = MeshLoader::finish(positions, indices);
    EXPECT_EQ(mesh.positions, positions);
    EXPECT_EQ(mesh.indices, indices);
    ASSERT_EQ(mesh.normals.size(), positions.size());
    const Vec3f plusY{0, 1, 0};
    EXPECT_EQ(mesh.normals[0], plusY);
    EXPECT_EQ(mesh.normals[1], plusY);
    EXPECT_EQ(mesh.normals[2], (Vec3f{0, 0, 1}));
    EXPECT_EQ(mesh.normals[3], plusY);
    EXPECT_EQ(mesh.normals[4], (Vec3f{0, 0, 1})); // only in the degenerate triangle
    EXPECT_EQ(mesh.minBound, (Vec3f{0, 0, 0}));
    EXPECT_EQ(mesh.maxBound, (Vec3f{2, 1, 1}));
}

TEST(MeshLoaderFinish, NaNNeverWinsTheBounds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MeshData mesh = MeshLoader::finish({{nan, 5, nan}, {1, nan, nan}, {-2, 3, nan}, {nan, -inf, nan}}, {0, 1, 2});
    EXPECT_EQ(mesh.minBound.x, -2.0f);
    EXPECT_EQ(mesh.maxBound.x, 1.0f);
    EXPECT_EQ(mesh.minBound.y, -inf);
    EXPECT_EQ(mesh.maxBound.y, 5.0f);
    EXPECT_TRUE(std::isnan(mesh.minBound.z)); // no number to win against
    EXPECT_TRUE(std::isnan(mesh.maxBound.z));
    for (const Vec3f& n : mesh.normals)
        EXPECT_EQ(n, (Vec3f{0, 0, 1})); // NaN cross products are not longer than 1e-9
}
