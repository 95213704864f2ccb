/*
 * Checks loading a model from disk, then the step that turns positions and indices into a finished
 * mesh. The loading tests write generated files into a scratch folder and compare the resulting
 * mesh or the error. Two of them shorten a file that is mapped or being read, using models large
 * enough for the cut to matter to the readers. The finishing tests need no files and pass in
 * vertex and index lists directly.
 */
#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vellomar;
using vellomar::fixtures::TempDir;

namespace {

// Counter-clockwise seen from +z: the edges (1,0,0) and (0,1,0) have the cross product (0,0,1).
const std::vector<fixtures::Facet> kOneFacet = {{Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{0, 1, 0}}};

// Runs f and returns a copy of the error it threw, so a test can check kind, payload and text
// together. Exceptions of other types pass through to the test.
template <class F> MeshLoaderError loaderErrorOf(F&& f)
{
    try {
        f();
    } catch (const MeshLoaderError& error) {
        return error;
    }
    // Records the failure without leaving the function, since a value must still be returned. A
    // test that expects an empty error therefore fails too when nothing was thrown.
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

// The files hold the same triangle, so one set of expectations covers all the readers. The binary
// STL stores zero normals, so (0,0,1) cannot have been copied from it.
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

// The files all contain a valid binary STL, so only the name can cause the refusal. The payload is
// the lower-cased extension: STEP is reported as step.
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

// A missing file must keep its error number for the caller. Landing in the MeshLoaderError handler
// means a reader turned the failure into a complaint about the model.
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

// Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
// plain open would hang the test. The message quotes the file name without its folder.
TEST(MeshLoaderLoad, NamedPipesAreRefusedNotWaitedFor)
{
    TempDir dir;
    for (const char* name : {"pipe.stl", "pipe.obj", "pipe.3mf"}) {
        const auto path = dir.path() / name;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        try {
            MeshLoader::load(path);
            ADD_FAILURE() << name << " loaded";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "“" + std::string(name) + "” is a named pipe, not a file that can be opened.");
        }
    }
}

namespace {

// A model of every format, each large enough to span many pages and several reader pieces.
std::vector<std::pair<std::string, std::string>> largeModels()
{
    // Triangle i of both STL models has the corners (i,0,0), (i+1,0,0) and (i,1,0). The binary
    // file comes to 84 + 50 × 20000 = 1,000,084 bytes.
    std::vector<fixtures::Facet> facets;
    std::string ascii = "solid big\n", obj;
    for (int i = 0; i < 20000; ++i) {
        const float x = static_cast<float>(i);
        facets.push_back({Vec3f{x, 0, 0}, Vec3f{x + 1, 0, 0}, Vec3f{x, 1, 0}});
        ascii += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) + " 0 0\nvertex " +
                 std::to_string(i + 1) + " 0 0\nvertex " + std::to_string(i) + " 1 0\nendloop\nendfacet\n";
        // Negative corners count back from the latest vertex, so the same face line fits every
        // triangle.
        obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\nv " + std::to_string(i) +
               " 0 1\nf -3 -2 -1\n";
    }
    std::string vertices, triangles;
    for (int i = 0; i < 20000; ++i) {
        vertices += "<vertex x=\"" + std::to_string(i) + "\" y=\"0\" z=\"0\"/><vertex x=\"" + std::to_string(i) +
                    "\" y=\"1\" z=\"0\"/><vertex x=\"" + std::to_string(i) + "\" y=\"0\" z=\"1\"/>";
        // Triangles share no vertices: i = 2 uses 6, 7 and 8.
        triangles += "<triangle v1=\"" + std::to_string(3 * i) + "\" v2=\"" + std::to_string(3 * i + 1) + "\" v3=\"" +
                     std::to_string(3 * i + 2) + "\"/>";
    }
    const std::string model =
        fixtures::modelXML("", {"<vertices>" + vertices + "</vertices><triangles>" + triangles + "</triangles>"});
    // The two archives hold the same model, one uncompressed and one deflated, so both kinds of
    // entry are read.
    return {{"binary.stl", fixtures::binarySTL(facets)},
            {"ascii.stl", ascii},
            {"mesh.obj", obj},
            {"stored.3mf", fixtures::zipArchive({{"3D/3dmodel.model", model}}, true)},
            {"deflated.3mf", fixtures::zipArchive({{"3D/3dmodel.model", model}})}};
}

// Whatever ends in neither .stl nor .obj counts as 3MF, which covers both archives from
// largeModels. readMapped is told the format instead of getting a path, so the test derives it
// here.
MeshLoader::ModelFormat formatOf(const std::string& name)
{
    using MeshLoader::ModelFormat;
    return name.ends_with(".stl") ? ModelFormat::stl : name.ends_with(".obj") ? ModelFormat::obj : ModelFormat::threeMF;
}

} // namespace

TEST(MeshLoaderLoad, AModelThatShrinksWhileItIsReadIsUnreadable)
{
    TempDir dir;
    for (const auto& model : largeModels()) {
        const std::string& name = model.first; // not a structured binding: the lambda below captures it
        const std::string& bytes = model.second;
        for (unsigned threads : {1u, 4u}) {
            // Written anew for each thread count, because the round before left only a third of
            // the file.
            const auto path = dir.write(name, bytes);
            MeshLoader::Tuning tuning;
            tuning.threads = threads;
            tuning.minChunkBytes = 4096;
            // Reading the intact file first shows that the error below comes from the cut and not
            // from the model or the tuning.
            EXPECT_NO_THROW(MeshLoader::readMapped(MappedFile(path), formatOf(name), tuning)) << name;
            // Saved over by another program after it was mapped: the pages past the new end fault.
            MappedFile file(path);
            // The mapping keeps its old length. The binary STL still announces 20000 facets in
            // 1,000,084 bytes while 333,361 remain, and a ZIP has lost the directory at its end.
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 3)), 0);
            EXPECT_STREQ(loaderErrorOf([&] { MeshLoader::readMapped(file, formatOf(name), tuning); }).what(),
                         "The model could not be read: the file changed while it was being read")
                << name << ", " << threads << " threads";
        }
    }
}

TEST(MeshLoaderLoad, TruncatingWhileTheReadersRunNeverCrashes)
{
    // A real race: another thread cuts the file while the readers are somewhere in it. Whatever
    // the timing, the load either finishes with the whole model, finds the file already empty, or
    // reports it as changed.
    TempDir dir;
    for (const auto& [name, bytes] : largeModels()) {
        const auto path = dir.write(name, bytes);
        // Loaded before any cutting, as the reference for rounds in which the load wins the race.
        const MeshData whole = MeshLoader::load(path);
        // Different delays let the cut fall at different stages of the load.
        for (int delayMicroseconds : {0, 200, 1000, 3000}) {
            // The round before left the file empty, so it is restored first.
            dir.write(name, bytes);
            // The thread uses the path and the delay by reference, so it must be joined within the
            // same round.
            std::thread cutter([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
                (void)::truncate(path.c_str(), 0);
            });
            try {
                EXPECT_EQ(MeshLoader::load(path), whole) << name;
            } catch (const MeshLoaderError& error) {
                // A cut archive can also fail while it is being unpacked, so that message is
                // accepted as well.
                EXPECT_TRUE(error.payload() == "the file changed while it was being read" ||
                            error.kind() == MeshLoaderError::Kind::empty ||
                            error.payload() == "could not unpack the 3MF archive")
                    << name << ": " << error.what();
            }
            // Reached after a finished load and after a caught error alike; destroying a thread
            // that is still joinable would end the program.
            cutter.join();
        }
    }
}

// Each list is checked by itself: two positions fail despite three indices, and two indices fail
// despite three positions. Three of each is enough.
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
    // Thirteen indices make four triangles and one left over. A gives (1,0,0) × (0,1,0) = (0,0,1)
    // and B gives (0,0,1) × (1,0,0) = (0,1,0). The third has its corners on one line, and index 9
    // is past the five positions.
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 3, 1, 0, 1, 4, 0, 1, 9, 2};
    MeshData mesh = MeshLoader::finish(positions, indices);
    EXPECT_EQ(mesh.positions, positions);
    EXPECT_EQ(mesh.indices, indices);
    ASSERT_EQ(mesh.normals.size(), positions.size());
    const Vec3f plusY{0, 1, 0};
    EXPECT_EQ(mesh.normals[0], plusY);
    EXPECT_EQ(mesh.normals[1], plusY);
    // Vertex 2 belongs to A but not to B, so it keeps A's normal.
    EXPECT_EQ(mesh.normals[2], (Vec3f{0, 0, 1}));
    EXPECT_EQ(mesh.normals[3], plusY);
    EXPECT_EQ(mesh.normals[4], (Vec3f{0, 0, 1})); // only in the degenerate triangle
    EXPECT_EQ(mesh.minBound, (Vec3f{0, 0, 0}));
    // The 2 comes from vertex 4, whose only triangle is degenerate: the bounds follow the
    // positions, not the usable triangles.
    EXPECT_EQ(mesh.maxBound, (Vec3f{2, 1, 1}));
}

TEST(MeshLoaderFinish, NaNNeverWinsTheBounds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first x is NaN, so bounds that start from the first vertex and change only by comparison
    // would stay NaN. The fourth vertex is in no triangle, yet its -inf still sets the lower y
    // bound.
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
