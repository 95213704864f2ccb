// Models past the memory budget stop early with a message that names the file and the count.
#include "ImportFixtures.h"

#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "model/MemoryBudget.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

using namespace vellomar;

namespace {

// Tuning with tiny pieces and a tiny 3MF window, so that even these short models can be split. The
// text limit of 1 MiB lies above the texts used with it, which leaves the triangle and vertex
// limits to decide unless a test lowers it.
MeshLoader::Tuning budgeted(std::uint64_t triangles, std::uint64_t vertices, unsigned threads = 1)
{
    MeshLoader::Tuning tuning;
    tuning.threads = threads;
    tuning.minChunkBytes = 64;
    tuning.threeMFWindowBytes = 256;
    tuning.budget.maxTriangles = triangles;
    tuning.budget.maxVertices = vertices;
    tuning.budget.maxTextBytes = 1 << 20;
    return tuning;
}

// Returns the message, or "loaded" when parse finishes, so a missing error shows up as a plain
// text mismatch. The parsed mesh is dropped, and other exceptions pass through.
template <class Parse> std::string errorText(Parse&& parse)
{
    try {
        parse();
    } catch (const MeshLoaderError& error) {
        return error.what();
    }
    return "loaded";
}

// Neighbouring facets touch: facet 0 ends at x = 1, where facet 1 begins. Three facets have only 7
// distinct points, but the tests below count 9 vertices, because STL corners are not merged.
std::vector<fixtures::Facet> facets(int count)
{
    std::vector<fixtures::Facet> out;
    for (int i = 0; i < count; ++i)
        out.push_back({Vec3f{float(i), 0, 0}, Vec3f{float(i) + 1, 0, 0}, Vec3f{float(i), 1, 0}});
    return out;
}

// The same facets as text. std::to_string writes six decimals, so 1 becomes 1.000000; z is 0
// throughout and written as such.
std::string asciiSTL(int count)
{
    std::string text = "solid s\n";
    for (const auto& facet : facets(count)) {
        text += "facet normal 0 0 1\nouter loop\n";
        for (const Vec3f& v : facet)
            text += "vertex " + std::to_string(v.x) + " " + std::to_string(v.y) + " 0\n";
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid s\n";
}

// The text and 3MF cases expect "over" and the limit, without a total. A binary STL states its
// facet count up front, so its messages give the exact number instead.
const char* const kOver5Triangles =
    "The model is too large to load: over 5 triangles, more than this computer’s memory can take.";
const char* const kOver7Vertices =
    "The model is too large to load: over 7 vertices, more than this computer’s memory can take.";

} // namespace

TEST(ModelBudget, DerivedFromTheMemoryAndBoundedByTheComputer)
{
    // The figures amount to 800 bytes per triangle and 200 per vertex, each taken from the whole
    // memory: 8,000,000,000 / 800 = 10,000,000. Text may fill all of it.
    const ModelBudget budget = ModelBudget::forMemory(8'000'000'000);
    EXPECT_EQ(budget.maxTriangles, 10'000'000u);
    EXPECT_EQ(budget.maxVertices, 40'000'000u);
    EXPECT_EQ(budget.maxTextBytes, 8'000'000'000u);
    // Half of what this process may use, and a 5-million-triangle model fits on any computer with
    // the 8 GB the application asks for.
    EXPECT_EQ(ModelBudget::ofThisComputer().maxTextBytes, usableMemoryBytes() / 2);
    // Half of 8 GB is 4,000,000,000 bytes, which at 800 per triangle gives exactly 5,000,000, so a
    // higher cost per triangle would break this promise.
    EXPECT_GE(ModelBudget::forMemory(4'000'000'000).maxTriangles, 5'000'000u);

    // The input is the line as the system writes it, newline included. No limit must come out as
    // no value, not as a huge number.
    EXPECT_EQ(detail::memoryLimitFromCgroup("max\n"), std::nullopt);
    EXPECT_EQ(detail::memoryLimitFromCgroup("2147483648\n"), 2147483648u);
    EXPECT_EQ(detail::memoryLimitFromCgroup("9223372036854771712\n"), std::nullopt); // v1 without a limit
    EXPECT_EQ(detail::memoryLimitFromCgroup(""), std::nullopt);
}

TEST(ModelBudget, EveryReaderStopsPastItWhateverTheThreads)
{
    // Each quad becomes two triangles on the same four vertices, so the exact needs are 6
    // triangles and 4 vertices.
    std::string squares = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    for (int i = 0; i < 3; ++i)
        squares += "f 1 2 3 4\n"; // six triangles
    // One face with 15000 corners fans into 15000 - 2 = 14998 triangles, so the limit has to be
    // noticed inside a single line.
    std::string oneFace = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf";
    for (int i = 0; i < 5000; ++i)
        oneFace += " 1 2 3";
    // Eight vertices and no face; the case below adds one, as a model without triangles would be
    // reported as empty.
    std::string vertexOnly;
    for (int i = 0; i < 8; ++i)
        vertexOnly += "v " + std::to_string(i % 2) + " " + std::to_string(i % 3) + " " + std::to_string(i) + "\n";
    std::string threeMFVertices, threeMFTriangles;
    for (int i = 0; i < 8; ++i)
        threeMFVertices += "<vertex x=\"" + std::to_string(i) + "\" y=\"0\" z=\"0\"/>";
    for (int i = 0; i < 6; ++i)
        threeMFTriangles += "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>";
    // Eight vertices and six triangles, used by both 3MF cases with a different limit set too low.
    const std::string threeMF = fixtures::zipArchive(
        {{"3D/3dmodel.model", fixtures::modelXML("", {"<vertices>" + threeMFVertices + "</vertices><triangles>" +
                                                      threeMFTriangles + "</triangles>"})}});
    // In tooSmall only the limit named by the expected text is exceeded. The values in enough are
    // the model's exact counts, so reaching a limit is allowed and only going past it fails.
    struct Limits {
        std::uint64_t triangles, vertices;
    };
    struct Case {
        const char* name;
        std::function<MeshData(const MeshLoader::Tuning&)> parse;
        Limits tooSmall, enough;
        std::string text;
    };
    const Case cases[] = {
        {"binary STL",
         [](auto& t) { return MeshLoader::parseSTL(fixtures::binarySTL(facets(6)), t); },
         {5, 100},
         {6, 18},
         "The model is too large to load: 6 triangles, more than this computer’s memory can take (about 5)."},
        {"binary STL, vertices",
         [](auto& t) { return MeshLoader::parseSTL(fixtures::binarySTL(facets(3)), t); },
         {100, 7},
         {3, 9},
         "The model is too large to load: 9 vertices, more than this computer’s memory can take (about 7)."},
        {"ASCII STL", [](auto& t) { return MeshLoader::parseSTL(asciiSTL(6), t); }, {5, 100}, {6, 18}, kOver5Triangles},
        {"ASCII STL, vertices",
         [](auto& t) { return MeshLoader::parseSTL(asciiSTL(3), t); },
         {100, 7},
         {3, 9},
         kOver7Vertices},
        {"OBJ", [&](auto& t) { return MeshLoader::parseOBJ(squares, t); }, {5, 100}, {6, 4}, kOver5Triangles},
        {"OBJ, one face line",
         [&](auto& t) { return MeshLoader::parseOBJ(oneFace, t); },
         {5, 100},
         {14998, 3},
         kOver5Triangles},
        {"OBJ, vertices",
         [&](auto& t) { return MeshLoader::parseOBJ(vertexOnly + "f 1 2 3\n", t); },
         {5, 7},
         {1, 8},
         kOver7Vertices},
        {"3MF", [&](auto& t) { return MeshLoader::parse3MF(threeMF, t); }, {5, 100}, {6, 8}, kOver5Triangles},
        {"3MF, vertices", [&](auto& t) { return MeshLoader::parse3MF(threeMF, t); }, {100, 7}, {6, 8}, kOver7Vertices},
    };
    // The message must not depend on how the work is divided, so one and three threads are held to
    // the same text.
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 3u}) {
            EXPECT_EQ(errorText([&] { c.parse(budgeted(c.tooSmall.triangles, c.tooSmall.vertices, threads)); }), c.text)
                << c.name << ", " << threads << " threads";
            EXPECT_NO_THROW(c.parse(budgeted(c.enough.triangles, c.enough.vertices, threads))) << c.name;
        }
    }
}

TEST(ModelBudget, WaitingFacesOfLaterPiecesDoNotChangeTheOutcome)
{
    // Faces whose corners name vertices that come later count as triangles while a piece cannot
    // resolve them; the outcome is still the one-piece parse's.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // Each line would fan into 4 triangles, 160 in all against a budget of 5. Only the first face
    // survives, so the load must succeed with one triangle.
    for (int i = 0; i < 40; ++i)
        text += "f 7 8 9 10 11 12\n"; // never valid: the file has three vertices
    MeshLoader::Tuning tuning = budgeted(5, 100, 4);
    tuning.minChunkBytes = 16;
    EXPECT_EQ(MeshLoader::parseOBJ(text, tuning).indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(ModelBudget, TextFilesLargerThanTheBudgetAreNotRead)
{
    MeshLoader::Tuning tuning = budgeted(100, 100);
    tuning.budget.maxTextBytes = 1000;
    // 1300 bytes, but just 10 triangles and 30 vertices, so the size is the only limit exceeded.
    const std::string text = asciiSTL(10);
    EXPECT_EQ(errorText([&] { MeshLoader::parseASCIISTL(text, tuning); }),
              "The model is too large to load: a " + std::to_string(text.size()) +
                  " bytes file, more than this computer’s memory can take.");
    // One byte over the limit. Blank text would otherwise be reported as empty, so this also shows
    // that the size is checked before the content.
    EXPECT_EQ(errorText([&] { MeshLoader::parseOBJ(std::string(1001, ' '), tuning); }),
              "The model is too large to load: a 1001 bytes file, more than this computer’s memory can take.");
}

TEST(ModelBudget, LoadNamesTheFileAndRefusesHugeSparseFilesAtOnce)
{
    // A sparse binary STL that claims four billion facets and is as long as they need (200 GB,
    // of which nothing is on disk), and a sparse text file past this computer's text limit.
    fixtures::TempDir dir;
    // With no facets this is just the 84-byte start of the file; the count at offset 80 is
    // overwritten below.
    const auto stl = dir.write("huge part.stl", fixtures::binarySTL({}, "sparse"));
    const int fd = ::open(stl.c_str(), O_WRONLY);
    const std::uint32_t count = 4'000'000'000u;
    ASSERT_EQ(::pwrite(fd, &count, 4, 80), 4);
    // The 64-bit factor matters, since 50 × 4,000,000,000 does not fit in 32 bits. The length
    // becomes 200,000,000,084 bytes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(84 + 50 * std::uint64_t(count))), 0);
    ::close(fd);
    const std::string text = errorText([&] { MeshLoader::load(stl); });
    // rfind from position 0 tests for a prefix. The figure after "about" depends on this
    // computer's memory, so only the text around it is compared.
    EXPECT_EQ(text.rfind("“huge part.stl” is too large to load: 4000 million triangles, more than this computer’s "
                         "memory can take (about ",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with(").")) << text;

    const auto obj = dir.write("holes.obj", "");
    // One byte past the limit, which is worked out at run time because it differs between
    // computers.
    ASSERT_EQ(::truncate(obj.c_str(), static_cast<off_t>(ModelBudget::ofThisComputer().maxTextBytes + 1)), 0);
    EXPECT_EQ(errorText([&] { MeshLoader::load(obj); }).rfind("“holes.obj” is too large to load: a ", 0), 0u);
}

TEST(ModelBudget, CountsReadAtAGlance)
{
    using Measure = MeshLoaderError::Measure;
    // An exact count is printed together with the limit, here 15,400,000 shortened to 15 million.
    EXPECT_EQ(MeshLoaderError::tooLarge(Measure::triangles, 117'000'000, true, 15'400'000).payload(),
              "117 million triangles, more than this computer’s memory can take (about 15 million).");
    // Without an exact count the limit itself is printed after "over", and the 0 passed as the
    // count does not appear.
    EXPECT_EQ(MeshLoaderError::tooLarge(Measure::triangles, 0, false, 1'500'000).payload(),
              "over 1.5 million triangles, more than this computer’s memory can take.");
    EXPECT_EQ(MeshLoaderError::tooLarge(Measure::bytes, 20'000'000'000, true, 0).payload(),
              "a 20.0 GB file, more than this computer’s memory can take.");
    // named puts the quoted file name in place of "The model". The empty error below has no such
    // place and keeps its text.
    EXPECT_EQ(MeshLoaderError::tooLarge(Measure::vertices, 2, false, 1).named("a.obj").what(),
              std::string("“a.obj” is too large to load: over 1 vertices, more than this computer’s memory can take."));
    EXPECT_EQ(MeshLoaderError::empty().named("a.obj").what(), std::string("That file doesn’t contain any triangles."));
}
