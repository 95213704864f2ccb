// The parallel read must give exactly the sequential read's document, wherever the pieces are cut.
#include "gcode/GCodeParser.h"
#include "gcode/detail/GCodeParserOptions.h"
#include "support/RunQuietly.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vellomar;
using vellomar::testing::runQuietly;
namespace fs = std::filesystem;

namespace {

// The reference that the other reads are compared with: one thread, so no joining of pieces is
// involved. The bed of 235 by 235 is the one engineOutput slices for.
GCodeDocument sequential(std::string_view text, std::size_t cap = gcode::kSegmentCapPerLayer)
{
    gcode::ParseOptions options;
    options.threads = 1;
    options.segmentCapPerLayer = cap;
    return gcode::parseText(text, 235, 235, options);
}

// Takes the piece size from the caller, so that even a short text is cut in many places.
GCodeDocument parallel(std::string_view text, unsigned threads, std::size_t chunkBytes,
                       std::size_t cap = gcode::kSegmentCapPerLayer)
{
    gcode::ParseOptions options;
    options.threads = threads;
    options.chunkBytes = chunkBytes;
    options.segmentCapPerLayer = cap;
    return gcode::parseText(text, 235, 235, options);
}

// Every kind of line break and trim, lines longer than 64 bytes, statistics, mode changes.
std::string awkwardText()
{
    // Lone CR, CR LF, VT, FF and the UTF-8 forms of U+0085, U+2028 and U+2029 all occur as breaks,
    // and a no-break space stands before a move. G90/G91, M82/M83, G92, the line type and the
    // layer change along the way, so a piece that begins in the middle depends on what came before
    // it. The last line has no break.
    return ";TYPE:Skirt/Brim\r\nG90\nM83\nG92 E0\rG1 X10 Y10 E0.5\r\n"
           "  G1 X20 Y12 E0.25 ; a comment with X99 in it that makes this line longer than sixty-four\n"
           "\xC2\xA0G1 X30\tY14 E0.25\xE2\x80\xA8;LAYER_CHANGE\xE2\x80\xA9;Z:0.4\x0BG1 Z0.4 F600\x0C"
           ";TYPE:External perimeter\n\n\r\n\rG1 X40 Y40 E1\xC2\x85G1 X40.001 Y40 E1.1\n"
           "G1 Z1.0\nG1 X50 Y60\nG1 Z0.4\nM82\nG92 E0\nG1 X60 Y60 E3\nG91\nG1 X1 Y1 E4\nG1 X1 X2 E5\nG90\n"
           ";LAYER_CHANGE\n;LAYER_CHANGE\n;TYPE:Bridge infill\nG2 X70 Y70 I1 J1 E6\nG3 X80 Y70 R5 E7\n"
           "G1 X1e1 Y0x10 E8\nG1 Xnan E9\nG92 X80\nG1 X81 Y81 E10\n"
           "; filament used [mm] = 1.5, 2.25\n; total filament used [g] = 3\n"
           "; estimated printing time (normal mode) = 2d 5h 42m 9s\n"
           "G1 X90 Y90 E11";
}

// A UV sphere of radius 10 mm on the bed, as binary STL.
void writeSphere(const fs::path& path)
{
    // 96 × 48 steps give 94 triangles for each of the 96 columns, 9024 in all.
    const int segments = 96, rings = 48;
    auto point = [&](int i, int j) {
        // The remainder makes column 96 the same as column 0, so the seam closes with exactly
        // equal points and the mesh has no gap.
        double theta = M_PI * j / rings, phi = 2 * M_PI * (i % segments) / segments;
        // Raised by the radius, so the sphere rests on z = 0 and reaches up to 20 mm.
        return std::array<float, 3>{float(10 * std::sin(theta) * std::cos(phi)),
                                    float(10 * std::sin(theta) * std::sin(phi)), float(10 * std::cos(theta) + 10)};
    };
    std::string body;
    std::uint32_t count = 0;
    auto facet = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        // A zero normal leaves the direction to be worked out from the order of the corners, so
        // that order must be the same in both facet calls below.
        float normal[3] = {0, 0, 0};
        body.append(reinterpret_cast<const char*>(normal), 12);
        for (const auto& v : {a, b, c})
            body.append(reinterpret_cast<const char*>(v.data()), 12);
        // The two-byte attribute field that ends a record: 12 bytes of normal, 36 of corners and 2
        // here make the 50 bytes of a binary STL facet.
        body.append(2, '\0');
        ++count;
    };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            // At a pole the points of neighbouring columns coincide, so one of the two triangles
            // would have no area. The first is left out in the top row and the second in the
            // bottom row.
            if (j > 0)
                facet(point(i, j), point(i + 1, j + 1), point(i + 1, j));
            if (j < rings - 1)
                facet(point(i, j), point(i, j + 1), point(i + 1, j + 1));
        }
    std::ofstream out(path, std::ios::binary);
    // Binary STL begins with 80 free bytes. Spaces keep it from starting with "solid", the mark of
    // the text form.
    out << std::string(80, ' ');
    // Written in the machine's byte order, which matches the format on little-endian machines.
    out.write(reinterpret_cast<const char*>(&count), 4);
    out << body;
}

// Real engine output: a small sphere sliced once by the Debian core into the build directory.
// Empty when the core is not installed.
fs::path engineOutput()
{
    const fs::path directory = VELLOMAR_GCODE_TEST_CACHE;
    const fs::path gcode = directory / "sphere20.gcode";
    // The file is kept between test runs. After a change to the sphere or to the options below it
    // must be deleted, or the old output is used again.
    if (fs::exists(gcode))
        return gcode;
    fs::create_directories(directory);
    const fs::path stl = directory / "sphere20.stl";
    writeSphere(stl);
    // The engine writes under another name and the file is renamed only when complete, so an
    // interrupted run is not taken for a finished one later.
    const fs::path partial = directory / "sphere20.gcode.part";
    // The centre 117.5 is half of the 235 mm bed. Skirt, brim and support are switched on to get
    // more kinds of extrusion into the file than the sphere alone would give.
    int status = runQuietly({"prusa-slicer", "--export-gcode", "--layer-height", "0.2", "--nozzle-diameter", "0.4",
                             "--bed-shape", "0x0,235x0,235x235,0x235", "--center", "117.5,117.5", "--skirts", "1",
                             "--brim-width", "3", "--support-material", "--gcode-comments", "--output",
                             partial.string(), stl.string()});
    // Any failure of the engine ends here, not only a missing installation, and the caller then
    // skips its test.
    if (status != 0 || !fs::exists(partial))
        return {};
    fs::rename(partial, gcode);
    return gcode;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST(GCodeChunks, CutJustAfterBytesThatAlwaysEndALine)
{
    const std::string text = awkwardText();
    for (std::size_t chunkBytes : {1, 2, 7, 64, 1000}) {
        // The list holds the start of each piece and, as its last entry, the size of the text, so
        // neighbouring entries enclose one piece.
        std::vector<std::size_t> cuts = gcode::chunkBoundaries(text, chunkBytes);
        ASSERT_GE(cuts.size(), 2u);
        EXPECT_EQ(cuts.front(), 0u);
        EXPECT_EQ(cuts.back(), text.size());
        // Leaves out the first and last entries, which are ends of the text and not cuts. The last
        // piece may therefore be shorter than chunkBytes.
        for (std::size_t i = 1; i + 1 < cuts.size(); ++i) {
            EXPECT_GE(cuts[i] - cuts[i - 1], chunkBytes);
            char before = text[cuts[i] - 1];
            // A CR counts only when no LF follows. A cut between the two would leave the LF to the
            // next piece as a line break of its own. The multi-byte breaks are not accepted as
            // places to cut.
            bool lineEnd =
                before == '\n' || before == '\v' || before == '\f' || (before == '\r' && text[cuts[i]] != '\n');
            EXPECT_TRUE(lineEnd) << "cut at " << cuts[i];
        }
    }
    // An empty text still gives one piece, of no length.
    EXPECT_EQ(gcode::chunkBoundaries("", 4), (std::vector<std::size_t>{0, 0}));
    // With no place to cut, the piece grows to the whole text of 29 bytes, far beyond the 4 asked
    // for.
    EXPECT_EQ(gcode::chunkBoundaries("one long line without a break", 4), (std::vector<std::size_t>{0, 29}));
}

TEST(GCodeParallel, EqualsSequentialAtEveryChunkSize)
{
    const std::string utf8 = awkwardText();
    // Not UTF-8, so read byte by byte: found in the first piece, and in the last, after pieces
    // whose records would differ if they were taken for UTF-8.
    const std::string singleByte = "; caf\xE9\n" + utf8;
    // In UTF-8, E9 opens a three-byte character, so the line feed after it makes the text invalid.
    // Here that shows only at the very end, when earlier pieces may already have been read the
    // other way.
    const std::string singleByteAtTheEnd = utf8 + "\n; caf\xE9\n";
    for (const std::string* text : {&utf8, &singleByte, &singleByteAtTheEnd}) {
        const GCodeDocument reference = sequential(*text);
        // Makes sure the reference holds real content, as two empty documents would be equal as
        // well.
        ASSERT_GE(reference.layers.size(), 3u);
        for (unsigned threads : {2u, 3u, 8u})
            for (std::size_t chunkBytes = 1; chunkBytes <= 80; ++chunkBytes)
                ASSERT_EQ(parallel(*text, threads, chunkBytes), reference)
                    << threads << " threads, pieces of " << chunkBytes << " bytes";
    }
}

// A file is read through its mapping, whose pages are dropped behind the reader: the document is
// still the text's, on one thread and on several.
TEST(GCodeParallel, AMappedFileReadsAsItsText)
{
    // Grown to at least 3 MiB, so that even pieces of 1 MiB leave several to share out.
    std::string text;
    while (text.size() < (std::size_t(3) << 20))
        text += awkwardText() + "\n";
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("vellomar-gcode-mapped-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (const std::string& variant : {text, text + "; caf\xE9\n"}) {
        const fs::path path = folder / "plate.gcode";
        // The stream is a temporary and closes at the end of this statement, so the whole text is
        // in the file before it is read.
        std::ofstream(path, std::ios::binary) << variant;
        const GCodeDocument reference = sequential(variant);
        for (unsigned threads : {1u, 4u})
            for (std::size_t chunkBytes : {std::size_t(40000), std::size_t(1) << 20}) {
                gcode::ParseOptions options;
                options.threads = threads;
                options.chunkBytes = chunkBytes;
                // An EXPECT, so a difference doesn't end the test before the folder is removed
                // below.
                EXPECT_EQ(gcode::parseFile(path, 235, 235, options), reference) << threads << ", " << chunkBytes;
            }
    }
    fs::remove_all(folder);
}

TEST(GCodeParallel, CapsAreAppliedInFileOrder)
{
    std::string text;
    // No move changes Z, so the 40 extrusions share a layer and exceed the cap of 5. After each
    // third one come two moves without extrusion.
    for (int i = 1; i <= 40; ++i)
        text += "G1 X" + std::to_string(i) + " E" + std::to_string(i) + (i % 3 ? "\n" : "\nG1 Y5\nG1 Y0\n");
    // A piece can't know how many segments the earlier ones added, so the cap has to take effect
    // when the pieces are joined in order. Otherwise a different set of segments would be kept.
    const GCodeDocument reference = sequential(text, 5);
    EXPECT_TRUE(reference.truncated);
    for (std::size_t chunkBytes : {3, 11, 40})
        EXPECT_EQ(parallel(text, 4, chunkBytes, 5), reference) << chunkBytes;

    // The layer cap, with lifts that make layers of their own.
    std::string layers;
    // Each fourth round lifts to Z 20 and moves there. The regular heights end at 0.2 × 60 = 12,
    // so a lift never falls on one of them. 60 layers and 15 lifts make 75.
    for (int i = 1; i <= 60; ++i)
        layers += ";LAYER_CHANGE\nG1 Z" + std::to_string(0.2 * i) + "\nG1 X" + std::to_string(i % 9) + " E" +
                  std::to_string(i) + (i % 4 ? "\n" : "\nG1 Z20\nG1 X50\n");
    // The first three caps cut the 75 layers short, down to none at all for 0, and 500 leaves them
    // whole.
    for (std::size_t cap : {0, 1, 17, 500}) {
        gcode::ParseOptions options;
        options.threads = 1;
        options.layerCap = cap;
        const GCodeDocument capped = gcode::parseText(layers, 235, 235, options);
        EXPECT_EQ(capped.layers.size(), std::min<std::size_t>(cap, 75)) << cap;
        // Marked as truncated only when a layer was really lost, so a cap above the count must
        // leave the flag unset.
        EXPECT_EQ(capped.truncated, cap < 75) << cap;
        for (std::size_t chunkBytes : {5, 64}) {
            options.threads = 4;
            options.chunkBytes = chunkBytes;
            EXPECT_EQ(gcode::parseText(layers, 235, 235, options), capped) << cap << ", " << chunkBytes;
        }
    }
}

TEST(GCodeParallel, EqualsSequentialOnRealEngineOutput)
{
    const fs::path path = engineOutput();
    if (path.empty())
        GTEST_SKIP() << "prusa-slicer is not installed";
    const std::string text = readAll(path);
    const GCodeDocument reference = sequential(text);

    // The document looks like the sliced sphere.
    EXPECT_GT(reference.layers.size(), 50u);
    std::set<ExtrusionKind> kinds;
    for (const GCodeLayer& layer : reference.layers)
        for (const GCodeSegment& segment : layer.extrusions)
            kinds.insert(segment.kind);
    for (ExtrusionKind kind : {ExtrusionKind::perimeter, ExtrusionKind::externalPerimeter, ExtrusionKind::infill,
                               ExtrusionKind::solidInfill, ExtrusionKind::skirt})
        EXPECT_TRUE(kinds.count(kind)) << int(rawValue(kind));
    EXPECT_TRUE(reference.estimatedSeconds.has_value());
    EXPECT_TRUE(reference.filamentMM.has_value());
    // The path runs along the middle of the outer line and so stays a little inside the 20 mm of
    // the sphere. The upper limit leaves room for skirt, brim and support.
    EXPECT_GT(reference.bounds.max.x - reference.bounds.min.x, 19.0f);
    EXPECT_LT(reference.bounds.max.x - reference.bounds.min.x, 40.0f);

    // Awkward piece sizes, from a few lines to more than the whole file.
    struct Split {
        unsigned threads;
        std::size_t chunkBytes;
    };
    // The last split asks for pieces larger than the text, so four threads are given a single
    // piece.
    for (Split split : {Split{2, 61}, Split{5, 997}, Split{16, 4093}, Split{3, 65537}, Split{4, text.size() + 1}})
        ASSERT_EQ(parallel(text, split.threads, split.chunkBytes), reference)
            << split.threads << " threads, pieces of " << split.chunkBytes << " bytes";

    // The same file with CR LF breaks, and the file read from disk with the default options.
    std::string crlf;
    // Each character becomes two at most, so the string never has to grow again.
    crlf.reserve(text.size() * 2);
    for (char c : text)
        c == '\n' ? crlf += "\r\n" : crlf += c;
    // The CR LF copy has other byte positions and other cuts but must give an equal document, so
    // nothing in the document may depend on offsets in the file.
    EXPECT_EQ(parallel(crlf, 4, 1021), reference);
    // Leaves thread count and piece size to the defaults and reads from disk, the one comparison
    // here that goes through GCodeParser::parse.
    EXPECT_EQ(GCodeParser::parse(path, 235, 235), reference);
}
