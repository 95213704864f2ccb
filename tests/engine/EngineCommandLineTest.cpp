/*
 * Pins the engine's argument list, whose order and length the tests treat as fixed. A helper
 * supplies constant paths, profile and material, leaving threads, brim, acceleration and printer
 * to each test. The first test compares the entire list; the second relies on the positions seen
 * there to check limits and rounding by index.
 */
#include "engine/EngineCommandLine.h"

#include <gtest/gtest.h>

namespace vellomar {
namespace {

QStringList argumentsFor(std::int64_t threads, bool brim, double acceleration, const PrinterPreset& printer)
{
    return engineArguments("/cache/Vellomar Slicer/cube & gear plate.gcode", "/data/Vellomar Slicer/Engine", printer,
                           "0.20 mm NORMAL (0.4 mm nozzle) @ANKER", *FilamentPreset::find("tpu"), threads, brim,
                           acceleration, "/cache/Vellomar Slicer/cube & gear plate.3mf");
}

TEST(EngineCommandLine, DefaultSliceHasAllThirtyNineArguments)
{
    const QStringList arguments = argumentsFor(7, true, 2500, *PrinterPreset::find("m5"));
    const QStringList expected{
        "--export-gcode",
        "--output",
        "/cache/Vellomar Slicer/cube & gear plate.gcode",
        "--datadir",
        "/data/Vellomar Slicer/Engine",
        "--printer-profile",
        "AnkerMake M5 (0.4 mm nozzle)",
        "--print-profile",
        "0.20 mm NORMAL (0.4 mm nozzle) @ANKER",
        "--material-profile",
        "Generic TPU @ANKER",
        "--dont-arrange",
        "--max-print-speed",
        "500",
        "--threads",
        "7",
        "--loglevel",
        "3",
        "--brim-width",
        "5",
        "--default-acceleration",
        "2500",
        "--perimeter-acceleration",
        "2500",
        "--external-perimeter-acceleration",
        "2500",
        "--infill-acceleration",
        "2500",
        "--solid-infill-acceleration",
        "2500",
        "--top-solid-infill-acceleration",
        "2500",
        "--bridge-acceleration",
        "2500",
        "--first-layer-acceleration",
        "2500",
        "--travel-acceleration",
        "2500",
        "/cache/Vellomar Slicer/cube & gear plate.3mf",
    };
    EXPECT_EQ(arguments.size(), 39);
    EXPECT_EQ(arguments, expected);
}

TEST(EngineCommandLine, AccelerationIsLimitedAndThreadsAtLeastOne)
{
    // A copy, so that changing the maximum leaves the shared preset as it is.
    PrinterPreset printer = *PrinterPreset::find("m5c");
    // 500 is the lower limit and also the answer to NaN. Halves go to the even neighbour: 2500.5
    // gives 2500, 2501.5 gives 2502, and 4000 limited to 3000.5 gives 3000.
    const struct {
        double requested;
        double maximum;
        const char* expected;
    } cases[] = {{300, 5000, "500"},     {500, 5000, "500"}, {9000, 5000, "5000"},  {2500.5, 5000, "2500"},
                 {2501.5, 5000, "2502"}, {NAN, 5000, "500"}, {4000, 3000.5, "3000"}};
    for (const auto& row : cases) {
        printer.maxAcceleration = row.maximum;
        // Zero threads must become 1, and no brim is written as width 0 rather than left out,
        // which keeps the count at 39.
        const QStringList arguments = argumentsFor(0, false, row.requested, printer);
        ASSERT_EQ(arguments.size(), 39);
        EXPECT_EQ(arguments[15], "1");
        EXPECT_EQ(arguments[18], "--brim-width");
        EXPECT_EQ(arguments[19], "0");
        // Nine option names sit at 20, 22 and so on up to 36, with their values one place after;
        // 38 is the package path.
        for (int i = 20; i < 38; i += 2)
            EXPECT_EQ(arguments[i + 1].toStdString(), row.expected)
                << arguments[i].toStdString() << " " << row.requested;
    }
}

} // namespace
} // namespace vellomar
