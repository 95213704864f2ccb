/*
 * Passes lines of core output through an OutputFilter and checks which stream each one is meant
 * for and what text is left. The filter remembers earlier lines, so the order of calls matters: a
 * repeated warning is dropped, and the number of distinct warnings it lets through is limited. The
 * first test runs a table of typical lines through a single filter, and the second exceeds the
 * limit with a fresh one.
 */
#include "OutputFilter.h"

#include <gtest/gtest.h>
#include <vector>

namespace quenlo {
namespace {

// One line with its expected result. The label names the row in a failure message, and the text is
// not compared when the target is none.
struct FilterCase {
    const char* label;
    const char* line;
    bool fromStandardError;
    OutputFilter::Target target;
    const char* text;
};

TEST(OutputFilter, reducesTheCoresOutputToCleanLines)
{
    using T = OutputFilter::Target;
    // The rows form a sequence. The repeated warning must come after its first appearance, and it
    // has another time and thread number, so only the message itself may decide that it is a
    // repeat.
    const std::vector<FilterCase> cases = {
        {"progress passes", "10 => Processing triangulated mesh", false, T::standardOutput,
         "10 => Processing triangulated mesh"},
        {"trace dropped", "[2026-12-18 10:30:19.763893] [0x00007f270da33d80] [trace]   Initializing StaticPrintConfigs",
         false, T::none, ""},
        {"info without memory statistics",
         "[2026-12-18 10:30:19.773843] [0x00007f270da33d80] [info]    Slicing volumes... Resident memory: "
         "75MB; "
         "Shared memory: 67MB",
         false, T::standardOutput, "Slicing volumes..."},
        {"warning once", "[2026-12-18 10:30:38.1] [0x1] [warning] Propagated bead is beyond the center.", false,
         T::standardOutput, "Warning: Propagated bead is beyond the center."},
        {"same warning again dropped", "[2026-12-18 10:30:38.2] [0x2] [warning] Propagated bead is beyond the center.",
         false, T::none, ""},
        {"log error", "[2026-12-18 10:30:38.3] [0x2] [error] Something broke", false, T::standardError,
         "Error: Something broke"},
        {"usage header dropped", "PrusaSlicer-2.5.0+UNKNOWN based on Slic3r (with GUI support)", false, T::none, ""},
        {"usage body dropped", " --export-3mf        Export the model(s) as 3MF.", false, T::none, ""},
        {"usage end dropped", "Run --help-fff / --help-sla to see the full listing of print options.", false, T::none,
         ""},
        {"plain stdout after usage passes", "Slicing result exported to /tmp/a.gcode\r", false, T::standardOutput,
         "Slicing result exported to /tmp/a.gcode"},
        {"core error on stderr", "Unknown option --frobnicate", true, T::standardError,
         "Error: Unknown option --frobnicate"},
        {"core error keeps its own Error word",
         "Error while reading config file \"b.ini\": Invalid value provided for parameter brim_width: abc", true,
         T::standardError,
         "Error while reading config file \"b.ini\": Invalid value provided for parameter brim_width: abc"},
        {"blank dropped", "   \t", true, T::none, ""},
    };
    // One filter serves all rows; a new one for each row would let the repeated warning through.
    OutputFilter filter;
    for (const FilterCase& row : cases) {
        const OutputFilter::Result result = filter.filter(row.line, row.fromStandardError);
        // The cast lets a failure message print the targets as plain numbers.
        EXPECT_EQ(static_cast<int>(result.target), static_cast<int>(row.target)) << row.label;
        if (row.target != T::none) {
            EXPECT_EQ(result.text, row.text) << row.label;
        }
    }
}

TEST(OutputFilter, distinctWarningsAreRememberedUpToALimit)
{
    OutputFilter filter;
    std::size_t passed = 0;
    std::vector<std::string> notes;
    // Each number makes a new warning. Of the 5000, 4096 must pass and one must become the notice,
    // which leaves 903 that are dropped.
    for (int i = 0; i < 5000; ++i) {
        const std::string line = "[2026-12-18 10:30:38.1] [0x1] [warning] bead " + std::to_string(i);
        const OutputFilter::Result result = filter.filter(line, false);
        if (result.target == OutputFilter::Target::none)
            continue;
        // Any text that is not one of the numbered warnings is kept in full, so the comparison
        // below shows exactly what else came through.
        if (result.text.starts_with("Warning: bead "))
            ++passed;
        else
            notes.emplace_back(result.text);
    }
    EXPECT_EQ(passed, 4096u);
    // The notice must appear once, not for each warning beyond the limit.
    EXPECT_EQ(notes, std::vector<std::string>{"Warning: further warnings are left out."});
    // A warning seen before the limit is still recognised as a repeat.
    EXPECT_EQ(filter.filter("[2026-12-18 10:30:38.1] [0x1] [warning] bead 7", false).target,
              OutputFilter::Target::none);
}

} // namespace
} // namespace quenlo
