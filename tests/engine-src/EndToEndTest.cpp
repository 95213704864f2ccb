// Real slices by the installed core: every printer × print profile × filament combination the
// catalog can produce slices a 10 mm cube, and the G-code carries what the preview reads; a plate
// package whose mesh has no shared vertices slices once the wrapper has welded it.

#include "PackageFixture.h"
#include "WrapperRun.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace quenlo::test {
namespace {

// An ASCII STL cube of the given size with its minimum corner at (x, y, 0).
std::string cubeStl(double x, double y, double size)
{
    // Corners 0 to 3 go round the bottom square counter-clockwise seen from above, and corners 4
    // to 7 are the same four raised by `size`, so corner i + 4 lies straight above corner i. The
    // face table depends on this numbering.
    const double c[8][3] = {{x, y, 0},    {x + size, y, 0},    {x + size, y + size, 0},    {x, y + size, 0},
                            {x, y, size}, {x + size, y, size}, {x + size, y + size, size}, {x, y + size, size}};
    // Two triangles per side, each wound counter-clockwise seen from outside. The facets are
    // written with a zero normal, so this winding is the only thing that tells inside from
    // outside. For example {0, 2, 1} turns clockwise from above and so faces down.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string text = "solid cube\n";
    char line[128];
    for (const auto& face : faces) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (int corner : face) {
            std::snprintf(line, sizeof line, "vertex %.3f %.3f %.3f\n", c[corner][0], c[corner][1], c[corner][2]);
            text += line;
        }
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid cube\n";
}

struct Combination {
    std::string printer, print, filament;
};

TEST(EndToEnd, everyCatalogCombinationSlicesACube)
{
    // Each printer is listed with its own print profiles, so the combinations are not a full cross
    // product of all the names: 2 printers × 3 profiles × 5 filaments gives the 30 asserted below.
    const std::vector<std::pair<std::string, std::vector<std::string>>> printers = {
        {"AnkerMake M5 (0.4 mm nozzle)",
         {"0.10 mm HIGHDETAIL (0.4 mm nozzle) @ANKER", "0.20 mm NORMAL (0.4 mm nozzle) @ANKER",
          "0.30 mm SUPERDRAFT (0.4 mm nozzle) @ANKER"}},
        {"AnkerMake M5C (0.4 mm nozzle)",
         {"Precision - M5C (0.4 mm nozzle) @ANKER", "Normal - M5C (0.4 mm nozzle) @ANKER",
          "Fast - M5C (0.4 mm nozzle) @ANKER"}},
    };
    const std::vector<std::string> filaments = {"Generic PLA @ANKER", "Generic PLA+ @ANKER", "Generic PETG @ANKER",
                                                "Generic ABS @ANKER", "Generic TPU @ANKER"};
    std::vector<Combination> combinations;
    for (const auto& [printer, prints] : printers)
        for (const std::string& print : prints)
            for (const std::string& filament : filaments)
                combinations.push_back({printer, print, filament});
    ASSERT_EQ(combinations.size(), 30u);

    ScratchFolder scratch;
    const auto data = scratch.path() / "Engine";
    prepareDataDirectory(data);
    // Inside both beds (M5 235 mm, M5C 220 mm).
    const auto model = scratch.path() / "Cube & Co.STL";
    writeFile(model, cubeStl(105, 105, 10));

    // One slot per combination, sized before any thread starts. A worker writes only the slot
    // whose index it drew, so the vector needs no lock as long as it is not resized; an empty
    // string means the combination passed.
    std::vector<std::string> failures(combinations.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        // The atomic increment hands each index to exactly one worker, and a slow slice holds up
        // nobody else. Each worker stops on its first index past the end, so with four workers and
        // 30 combinations `next` finishes at 34.
        for (std::size_t i = next++; i < combinations.size(); i = next++) {
            const Combination& combo = combinations[i];
            const auto folder = scratch.path() / std::to_string(i);
            // Every run names its output cube.gcode, so the folder per index keeps parallel runs
            // from overwriting each other. The data directory and the model are shared by all of
            // them.
            std::filesystem::create_directories(folder);
            const auto output = folder / "cube.gcode";
            RunRequest request{{"--export-gcode",
                                "--output",
                                output.string(),
                                "--datadir",
                                data.string(),
                                "--printer-profile",
                                combo.printer,
                                "--print-profile",
                                combo.print,
                                "--material-profile",
                                combo.filament,
                                "--dont-arrange",
                                "--max-print-speed",
                                "500",
                                "--threads",
                                "1",
                                "--loglevel",
                                "3",
                                "--brim-width",
                                "5",
                                "--default-acceleration",
                                "2500",
                                "--travel-acceleration",
                                "2500",
                                model.string()},
                               {"LC_ALL=en_US.UTF-8", "SLIC3R_LOGLEVEL=3"},
                               {"VELLOMAR_CORE"},
                               folder};
            const RunResult result = run(wrapperPath(), request);
            const std::string gcode = readFile(output);
            // Problems are collected rather than asserted one by one, so a single run reports
            // everything wrong with its combination.
            std::string problems;
            if (result.exitCode != 0)
                problems += " exit " + std::to_string(result.exitCode) + ": " + result.standardError;
            for (const char* marker : {";LAYER_CHANGE", ";Z:", ";TYPE:", "; estimated printing time (normal mode) = ",
                                       "; filament used [mm] = ", "; filament used [g] = "}) {
                if (gcode.find(marker) == std::string::npos)
                    problems += std::string(" missing ") + marker + ";";
            }
            if (gcode.find("(silent mode)") != std::string::npos)
                problems += " a second (silent) estimate;";
            // The line end is part of the search, so only a weight printed as exactly 0.00 matches
            // and 0.004 would not. A missing weight line is caught by the marker loop above.
            if (gcode.find("; filament used [g] = 0.00\n") != std::string::npos)
                problems += " no filament weight;";
            if (result.standardOutput.find("=> ") == std::string::npos)
                problems += " no progress lines;";
            if (!problems.empty())
                failures[i] = combo.printer + " / " + combo.print + " / " + combo.filament + ":" + problems;
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i)
        pool.emplace_back(worker);
    // The workers hold references to this function's locals, and `failures` may be read only once
    // they have all finished. Destroying a thread that is still joinable would also end the
    // program.
    for (std::thread& thread : pool)
        thread.join();
    // Reported in combination order, whichever slice finished first, and without stopping at the
    // first failure.
    for (const std::string& failure : failures)
        EXPECT_TRUE(failure.empty()) << failure;
}

// The extent of the object's extruding moves in G-code (those of a feature type other than the
// start and end code's "Custom" and the skirt), and its layer count.
struct Toolpaths {
    // The limits start inverted so that the first move sets both ends. If no move counts, the
    // minimum stays at 1e9 and a comparison with a real position fails.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    std::size_t layers = 0;
};
Toolpaths toolpathsOf(const std::string& gcode)
{
    Toolpaths paths;
    std::string type;
    std::size_t at = 0;
    while (at < gcode.size()) {
        std::size_t end = gcode.find('\n', at);
        // A last line without a line break runs to the end of the text; `at` then passes the size
        // and the loop ends.
        if (end == std::string::npos)
            end = gcode.size();
        const std::string line = gcode.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(";LAYER_CHANGE"))
            ++paths.layers;
        // The type holds for all following lines until the next marker, so it is kept across
        // iterations.
        if (line.starts_with(";TYPE:"))
            type = line.substr(6);
        double x = 0, y = 0, e = 0;
        // Three conversions mean that X, Y and E all stand in the line in that order. A travel
        // such as "G1 X10 Y20 F9000" gives two and is skipped, as are moves before the first type
        // marker.
        if (!type.empty() && type != "Custom" && type != "Skirt/Brim" &&
            std::sscanf(line.c_str(), "G1 X%lf Y%lf E%lf", &x, &y, &e) == 3) {
            paths.minX = std::min(paths.minX, x);
            paths.maxX = std::max(paths.maxX, x);
            paths.minY = std::min(paths.minY, y);
            paths.maxY = std::max(paths.maxY, y);
        }
    }
    return paths;
}

// Both package tests slice with this one set of profiles, whose layer height is 0.2 mm unless the
// package says otherwise. The result comes back unchecked, so the caller has to test the exit
// code.
RunResult sliceWithWrapper(const std::filesystem::path& package, const std::filesystem::path& output,
                           const std::filesystem::path& data, const std::filesystem::path& folder)
{
    const RunRequest request{{"--export-gcode", "--output", output.string(), "--datadir", data.string(),
                              "--printer-profile", "AnkerMake M5 (0.4 mm nozzle)", "--print-profile",
                              "0.20 mm NORMAL (0.4 mm nozzle) @ANKER", "--material-profile", "Generic PLA @ANKER",
                              "--dont-arrange", "--threads", "4", "--loglevel", "3", package.string()},
                             {"LC_ALL=en_US.UTF-8", "SLIC3R_LOGLEVEL=3"},
                             {"VELLOMAR_CORE"},
                             folder};
    return run(wrapperPath(), request);
}

// The package keeps the application's unshared vertices; unwelded, the core found only open edges
// in it and reported "The print is empty". A plate of two objects goes to the core welded.
TEST(EndToEnd, anUnsharedVertexDomeOfTwoHundredThousandTrianglesSlices)
{
    ScratchFolder scratch;
    const auto data = scratch.path() / "Engine";
    prepareDataDirectory(data);
    const std::vector<IndexedMesh> objects = {unshared(domeSoup(117.5, 117.5, 12, 400, 250)),
                                              unshared(cubeSoup(160, 160, 5))};
    // Three separate corners per triangle make 600000 vertices for the dome and 36 for the cube,
    // the 600036 expected below. A closed mesh has half as many vertices as triangles, plus two:
    // 100002 and 8, together 100010.
    ASSERT_EQ(objects[0].triangles.size(), 200000u);
    const auto package = scratch.path() / "Dome & Co.3mf";
    writePackage(package, plateEntries(modelPart(objects), configPart(objects, "Dome & Co")));

    const auto output = scratch.path() / "dome.gcode";
    const RunResult result = sliceWithWrapper(package, output, data, scratch.path());
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("Welded 600036 vertices into 100010\n"), std::string::npos)
        << result.standardOutput;
    // 12 mm at 0.2 mm: the whole dome, not a sliver of it.
    EXPECT_GE(toolpathsOf(readFile(output)).layers, 55u) << result.standardError;
}

// A plate of one object goes to the core as an STL: it is sliced where the package put it, with
// the object's own layer height.
TEST(EndToEnd, aPlateOfOneObjectSlicesInPlaceWithItsOwnSettings)
{
    ScratchFolder scratch;
    const auto data = scratch.path() / "Engine";
    prepareDataDirectory(data);
    // The centre is away from the middle of the bed and differs in X and Y, so an object that was
    // re-centred or had its axes swapped would miss the limits checked at the end.
    const std::vector<IndexedMesh> objects = {unshared(domeSoup(150, 90, 12, 200, 100))};
    std::string config = configPart(objects, "Dome & Co");
    const std::string layer = "key=\"layer_height\" value=\"0.200\"";
    // If the config part lacks this exact text, `find` returns npos and `replace` throws, so the
    // test cannot go on with the height unchanged.
    config.replace(config.find(layer), layer.size(), "key=\"layer_height\" value=\"0.300\"");
    const auto package = scratch.path() / "plate.3mf";
    writePackage(package, plateEntries(modelPart(objects), config));

    const auto output = scratch.path() / "dome.gcode";
    const RunResult result = sliceWithWrapper(package, output, data, scratch.path());
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("Handed the core the plate's one object as a mesh of 40000 triangles\n"),
              std::string::npos)
        << result.standardOutput;
    const std::string gcode = readFile(output);
    const Toolpaths paths = toolpathsOf(gcode);
    // 12 mm at 0.3 mm is 40 layers; at the profile's 0.2 mm it would be 60.
    EXPECT_GE(paths.layers, 39u);
    // The range allows one layer either way and still excludes the 60 layers of the profile's own
    // height.
    EXPECT_LE(paths.layers, 41u);
    EXPECT_NE(gcode.find("\n; layer_height = 0.3\n"), std::string::npos);
    // The dome has a radius of 12 mm, so X should span 138 to 162 and Y 78 to 102. The tolerance
    // leaves room for the nozzle's path running inside the surface by part of a line width.
    EXPECT_NEAR(paths.minX, 150 - 12, 1.0);
    EXPECT_NEAR(paths.maxX, 150 + 12, 1.0);
    EXPECT_NEAR(paths.minY, 90 - 12, 1.0);
    EXPECT_NEAR(paths.maxY, 90 + 12, 1.0);
    // The object's name must reach the G-code with its spaces and a plain "&", not an escaped one.
    EXPECT_NE(gcode.find("; printing object Dome & Co.stl"), std::string::npos);
}

} // namespace
} // namespace quenlo::test
