/*
 * Feeds argument lists to parseCommandLine and checks how they are sorted into the fields of a
 * CommandLine. Options with a field of their own fill it, setting options become overrides in the
 * order given, and what remains goes to passThrough. The first test uses the full list built by
 * applicationCommandLine, the second a short mix of spellings. The last one expects a WrapperError
 * whose text matches to the letter, so a change of wording must be made here as well.
 */
#include "CommandLine.h"
#include "model/EngineInterface.h"

#include "WrapperError.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quenlo {
namespace {

// The application's 39-argument command line for a default slice on the M5 with brim on.
std::vector<std::string> applicationCommandLine()
{
    std::vector<std::string> arguments = {
        "--export-gcode",
        "--output",
        "/home/u/.cache/Vellomar Slicer/cube & co.gcode",
        "--datadir",
        "/home/u/.local/share/Vellomar Slicer/Engine",
        "--printer-profile",
        "AnkerMake M5 (0.4 mm nozzle)",
        "--print-profile",
        "0.20 mm NORMAL (0.4 mm nozzle) @ANKER",
        "--material-profile",
        "Generic PLA @ANKER",
        "--dont-arrange",
        "--max-print-speed",
        "500",
        "--threads",
        "7",
        "--loglevel",
        "3",
        "--brim-width",
        "5",
    };
    // The option names come from the application's own header, so a change to that list changes
    // the counts and positions checked below.
    for (const std::string_view option : vellomar::engineAccelerationOptions) {
        arguments.push_back("--" + std::string(option));
        arguments.push_back("2500");
    }
    arguments.push_back("/home/u/.cache/Vellomar Slicer/cube & co.3mf");
    return arguments;
}

TEST(CommandLine, parsesTheApplicationsFullForm)
{
    const std::vector<std::string> arguments = applicationCommandLine();
    // 20 fixed arguments, nine acceleration options with a value each, and the model path: 20 + 18
    // + 1 = 39.
    ASSERT_EQ(arguments.size(), 39u);
    const CommandLine line = parseCommandLine(arguments);
    EXPECT_FALSE(line.help);
    EXPECT_FALSE(line.version);
    EXPECT_EQ(line.output, "/home/u/.cache/Vellomar Slicer/cube & co.gcode");
    EXPECT_EQ(line.dataDirectory, "/home/u/.local/share/Vellomar Slicer/Engine");
    EXPECT_EQ(line.printerProfile, "AnkerMake M5 (0.4 mm nozzle)");
    EXPECT_EQ(line.printProfile, "0.20 mm NORMAL (0.4 mm nozzle) @ANKER");
    EXPECT_EQ(line.materialProfile, "Generic PLA @ANKER");
    EXPECT_EQ(line.threads, 7u);
    EXPECT_EQ(line.logLevel, "3");
    // Speed and brim width come first, then the nine accelerations: 2 + 9 = 11. The indexes below
    // rely on this order.
    ASSERT_EQ(line.overrides.size(), 11u);
    EXPECT_EQ(line.overrides[0].key, "max_print_speed");
    EXPECT_EQ(line.overrides[0].value, "500");
    EXPECT_EQ(line.overrides[1].key, "brim_width");
    EXPECT_EQ(line.overrides[1].value, "5");
    EXPECT_EQ(line.overrides[2].key, "default_acceleration");
    // An override carries both spellings: the option with hyphens but without its leading dashes,
    // and the settings key with underscores.
    EXPECT_EQ(line.overrides[4].option, "external-perimeter-acceleration");
    EXPECT_EQ(line.overrides[4].key, "external_perimeter_acceleration");
    EXPECT_EQ(line.overrides[10].key, "travel_acceleration");
    EXPECT_EQ(line.overrides[10].value, "2500");
    // The model path alone is left over, so --export-gcode and --dont-arrange must be consumed and
    // not passed on.
    EXPECT_EQ(line.passThrough, std::vector<std::string>{"/home/u/.cache/Vellomar Slicer/cube & co.3mf"});
}

TEST(CommandLine, equalsFormsFlagsAndPassThroughKeepTheirOrder)
{
    // An option the parser does not know keeps its place together with the value after it, while
    // -g is consumed. Known options in between must not disturb that order.
    const CommandLine line = parseCommandLine(
        {"--threads=2", "--fill-pattern", "gyroid", "a.3mf", "--version", "--brim-width=0", "--help", "-g"});
    EXPECT_EQ(line.threads, 2u);
    EXPECT_TRUE(line.version);
    EXPECT_TRUE(line.help);
    ASSERT_EQ(line.overrides.size(), 1u);
    // Zero is a valid brim width, whereas --threads refuses it in the cases below.
    EXPECT_EQ(line.overrides[0].value, "0");
    EXPECT_EQ(line.passThrough, (std::vector<std::string>{"--fill-pattern", "gyroid", "a.3mf"}));
}

TEST(CommandLine, refusesBadValuesWithAClearLine)
{
    // Each case pairs the arguments with the whole expected message. They cover values outside the
    // range (0 threads, log level 9), text that is no number, a negative number, "nan", which
    // common number parsers accept, and an option at the end with no value.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--threads", "0"},
         "Error: invalid value for --threads: \"0\" (a whole number of processors from 1 to 4096)."},
        {{"--threads", "two"},
         "Error: invalid value for --threads: \"two\" (a whole number of processors from 1 to 4096)."},
        {{"--loglevel", "9"}, "Error: invalid value for --loglevel: \"9\" (a log level from 0 to 5)."},
        {{"--brim-width", "abc"}, "Error: invalid value for --brim-width: \"abc\" (a number of 0 or more)."},
        {{"--default-acceleration", "-5"},
         "Error: invalid value for --default-acceleration: \"-5\" (a number of 0 or more)."},
        {{"--max-print-speed", "nan"}, "Error: invalid value for --max-print-speed: \"nan\" (a number of 0 or more)."},
        {{"a.3mf", "--datadir"}, "Error: --datadir needs a value."},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            parseCommandLine(arguments);
            // Reached when nothing was thrown. It records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << arguments.front() << " was accepted";
        } catch (const WrapperError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

} // namespace
} // namespace quenlo
