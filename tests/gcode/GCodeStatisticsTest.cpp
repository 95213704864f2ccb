/*
 * Table-driven checks of the three text readers behind the print statistics: durations, summed
 * number lists and single gram figures, each returning an empty optional when the text yields no
 * usable value.
 */
#include "gcode/GCodeStatistics.h"

#include <gtest/gtest.h>
#include <optional>

using namespace vellomar::gcode;

namespace {
constexpr std::optional<double> none = std::nullopt;
}

TEST(GCodeStatistics, ParsesDurations)
{
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Digits gather until a unit letter closes them, so "1x2h" reads as 12 h, 43200 s. A total of
    // zero counts as absent, like text without a unit.
    const Case cases[] = {
        {"1h 2m 3s", 3723},
        {"45s", 45},
        {"0s", none},
        {" 1h 05m 7s ", 3907},
        {"1d 10h 51m 18s", 125478}, // as the engine writes a long print
        {"2d 1h", 176400},          // days count 86400 s each
        {"2d 5h 42m 9s", 193329},
        {"1.5h", 5400},
        {"1x2h", 43200}, // other characters leave the pending number as it is
        {"5", none},     // a number without a unit is dropped
        {"h", none},
        {"", none},
        {"\t \xC2\xA0", none},
        {"3 m", none}, // a space clears the pending number
        {"1..5h", none},
        {"30m 30s", 1830},
    };
    // Comparing optionals keeps an absent result distinct from zero.
    for (const Case& c : cases)
        EXPECT_EQ(parseDuration(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(GCodeStatistics, SumsNumberLists)
{
    struct Case {
        const char* text;
        std::optional<double> sum;
    };
    // Pieces that are not finite numbers are skipped, so "inf, 1" sums to 1; the result is absent
    // only when no piece counts.
    const Case cases[] = {
        {"1.5, 2.25", 3.75}, {" 142153.25", 142153.25}, {"", none},    {",,,", none}, {"a, 2", 2}, {"inf, 1", 1},
        {"nan", none},       {"1e2,\t-1", 99},          {"1 2", none}, {"0x10", 16},  {"+4,", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseNumberList(c.text), c.sum) << '"' << c.text << '"';
}

TEST(GCodeStatistics, ReadsOneGramFigure)
{
    struct Case {
        const char* text;
        std::optional<double> grams;
    };
    // Unlike a duration, zero grams is a real value.
    const Case cases[] = {
        {" 1.5", 1.5}, {"0.00", 0}, {"1.5, 2.0", none}, {"", none}, {"inf", none}, {" -2 ", -2}, {"12g", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseGrams(c.text), c.grams) << '"' << c.text << '"';
}
