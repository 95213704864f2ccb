// Packages a two-object plate, slices it with the real engine wrapper and the full command line,
// and checks the G-code the engine wrote.
#include "engine/EngineCommandLine.h"
#include "engine/EngineRunner.h"
#include "package/SceneBuilder.h"

#include "TestSupport.h"
#include "model/TextScan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellomar {
namespace {

namespace fs = std::filesystem;

// Corner i takes the width from bit 0, the depth from bit 1 and the height from bit 2, so corner 5
// lies at (width, 0, height). The index list relies on this numbering; its twelve triangles are
// wound to face outwards.
std::shared_ptr<MeshData> box(float width, float depth, float height)
{
    auto mesh = std::make_shared<MeshData>();
    for (int i = 0; i < 8; ++i)
        mesh->positions.push_back({i & 1 ? width : 0, i & 2 ? depth : 0, i & 4 ? height : 0});
    mesh->indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                     2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    mesh->normals.assign(8, Vec3f{0, 0, 1});
    mesh->minBound = {0, 0, 0};
    mesh->maxBound = {width, depth, height};
    return mesh;
}

// The offsets are measured from the bed centre, as the expected edges at the end of the test show:
// -60 puts the middle at X 57.5.
SceneObject object(std::string name, std::shared_ptr<const MeshData> mesh, double layerHeight, double x, double y)
{
    SceneObject result;
    result.id = Uuid::generate();
    result.name = std::move(name);
    result.mesh = std::move(mesh);
    result.settings.layerHeight = layerHeight;
    result.settings.offsetX = x;
    result.settings.offsetY = y;
    return result;
}

// Starts inside out, so the first point added sets all four limits. If nothing is added, the huge
// start values stay and fail the edge checks.
struct Extent {
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    void add(double x, double y)
    {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
};

// What the test reads from the G-code: layer heights, statistics comments, and the extent of the
// external perimeters left and right of the bed's centre line.
struct GCodeSummary {
    // One entry per readable Z comment, in file order, so neighbours can be subtracted to get
    // steps.
    std::vector<double> layerHeights;
    bool hasWeight = false, hasTime = false;
    Extent left, right;
};

// Reads the G-code in one pass. Position and feature type carry over from line to line, because a
// move may name only the axes that change and a type comment holds until the next one.
GCodeSummary summarize(const std::string& gcode, double bedCentreX)
{
    GCodeSummary summary;
    bool externalPerimeter = false;
    double x = 0, y = 0;
    text::forEachLine(gcode, text::Encoding::utf8, [&](std::string_view line) {
        if (line.starts_with(";Z:")) {
            double z;
            if (text::parseDouble(line.substr(3), z))
                summary.layerHeights.push_back(z);
        } else if (line.starts_with(";TYPE:")) {
            externalPerimeter = line == ";TYPE:External perimeter";
        } else if (line.starts_with("; filament used [g]")) {
            summary.hasWeight = true;
        } else if (line.starts_with("; estimated printing time")) {
            summary.hasTime = true;
        } else if (line.starts_with("G1 ")) {
            // Decided afresh for each move: only a positive E counts, so travel moves and
            // retractions leave the extent alone. E is read as a relative amount.
            bool extrudes = false;
            std::size_t at = 3;
            while (at < line.size()) {
                std::size_t end = line.find(' ', at);
                if (end == std::string_view::npos)
                    end = line.size();
                const std::string_view word = line.substr(at, end - at);
                double value;
                if (word.size() > 1 && text::parseDouble(word.substr(1), value)) {
                    if (word[0] == 'X')
                        x = value;
                    else if (word[0] == 'Y')
                        y = value;
                    else if (word[0] == 'E')
                        extrudes = value > 0;
                }
                // Text after a semicolon is a comment, and a word such as X5 in it must not move
                // the position.
                if (word.starts_with(';'))
                    break;
                at = end + 1;
            }
            // Only the end point of the move is added; one exactly on the centre line counts as
            // right.
            if (extrudes && externalPerimeter)
                (x < bedCentreX ? summary.left : summary.right).add(x, y);
        }
    });
    return summary;
}

TEST(EngineEndToEnd, TwoObjectsWithTheirOwnLayerHeightsAreSlicedWhereThePackagePutsThem)
{
    const fs::path wrapper = VELLOMAR_TEST_ENGINE_WRAPPER;
    if (!fs::exists(wrapper))
        GTEST_SKIP() << "the engine wrapper has not been built at " << wrapper;

    // The scratch folder comes first because the variables point into it and are restored before
    // it is removed. Both must be set before the runner is asked for any path.
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (scratch / "data").string());
    testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", (scratch / "cache").string());
    // The profile bundle is found the way a developer's run from the repository finds it.
    testing::ScopedWorkingFolder repository(VELLOMAR_TEST_SOURCE_DIR);

    const PrinterPreset& printer = *PrinterPreset::find("m5");
    // A low object at 0.1 mm on the left, a taller one at 0.3 mm 7.5 mm from the right bed edge.
    const std::vector<SceneObject> plate{
        object("fine", box(20, 20, 3), 0.1, -60, 30),
        object("coarse & tall", box(20, 20, 9), 0.3, 100, 0),
    };
    // Asking for the output path also creates its folder, which the package beside it then uses.
    const fs::path gcode = EngineRunner::outputURL("fine plate");
    fs::path package = gcode;
    package.replace_extension("3mf");
    SceneBuilder::write(plate, printer, package);

    // The print profile is asked for at 0.2 mm, which neither object uses, so steps of 0.1 and 0.3
    // mm point to the settings in the package.
    const QStringList arguments =
        engineArguments(gcode, EngineRunner::engineDataDirectory(), printer, SliceSettings::printProfile(printer, 0.2),
                        FilamentPreset::all().front(), 2, false, 2500, package);
    ASSERT_EQ(arguments.size(), 39);
    std::vector<std::string> lines;
    EngineRunner runner;
    auto outcome = testing::waitForOutcome(
        runner.run(wrapper, arguments, gcode, [&lines](const QString& line) { lines.push_back(line.toStdString()); }));
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception& error) {
            FAIL() << "the slice failed: " << error.what();
        }
    }
    EXPECT_FALSE(lines.empty());
    ASSERT_NO_THROW(EngineRunner::parseGeneratedGCode(gcode));

    const GCodeSummary summary = summarize(testing::readFile(gcode), printer.buildWidth / 2);
    EXPECT_TRUE(summary.hasWeight);
    EXPECT_TRUE(summary.hasTime);

    // Below 3 mm both objects are printed, so 0.1 mm steps appear; above it only the 0.3 mm object.
    ASSERT_GT(summary.layerHeights.size(), 10u);
    bool fineSteps = false;
    for (std::size_t i = 1; i < summary.layerHeights.size(); ++i) {
        const double z = summary.layerHeights[i], step = z - summary.layerHeights[i - 1];
        if (z < 3 && std::abs(step - 0.1) < 0.011)
            fineSteps = true;
        // The margin over 3 mm skips a step that may start from a layer of the low object and so
        // be shorter than 0.3.
        if (z > 3.5) {
            EXPECT_NEAR(step, 0.3, 0.011) << "at z " << z;
        }
    }
    EXPECT_TRUE(fineSteps);
    EXPECT_NEAR(summary.layerHeights.back(), 9, 0.16);

    // External perimeters trace each box's outline, less half an extrusion width.
    constexpr double tolerance = 0.6;
    // Centre, offset and half the box width give X 47.5 to 67.5 and Y 137.5 to 157.5.
    EXPECT_NEAR(summary.left.minX, 117.5 - 60 - 10, tolerance);
    EXPECT_NEAR(summary.left.maxX, 117.5 - 60 + 10, tolerance);
    EXPECT_NEAR(summary.left.minY, 117.5 + 30 - 10, tolerance);
    EXPECT_NEAR(summary.left.maxY, 117.5 + 30 + 10, tolerance);
    // X 207.5 to 227.5 and Y 107.5 to 127.5 by the same sum.
    EXPECT_NEAR(summary.right.minX, 117.5 + 100 - 10, tolerance);
    EXPECT_NEAR(summary.right.maxX, 117.5 + 100 + 10, tolerance);
    EXPECT_NEAR(summary.right.minY, 117.5 - 10, tolerance);
    EXPECT_NEAR(summary.right.maxY, 117.5 + 10, tolerance);
}

} // namespace
} // namespace vellomar
