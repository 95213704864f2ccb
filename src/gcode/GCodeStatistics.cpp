/*
 * Turns the text after the '=' of a statistics comment into a number for the tokenizer, which
 * stores an empty result as a record without kHasValue. The parsers share no state.
 */
#include "gcode/GCodeStatistics.h"

#include <cmath>
#include <string>

namespace vellomar::gcode {

std::optional<double> parseDuration(std::string_view text, text::Encoding encoding)
{
    text = text::trimSpaces(text, encoding);
    if (text.empty())
        return std::nullopt;
    // Digits and points gather into the pending number; characters that are neither a unit nor a
    // space are skipped without clearing it, so "1x2h" counts twelve hours.
    std::string pending;
    double total = 0;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.') {
            pending += c;
            continue;
        }
        double unit = 0;
        switch (c) {
        case 'd':
            unit = 86400;
            break; // the engine writes days for prints over 24 hours
        case 'h':
            unit = 3600;
            break;
        case 'm':
            unit = 60;
            break;
        case 's':
            unit = 1;
            break;
        case ' ':
            // Digits split by a space never join: "1 2h" gives 7200, not 43200.
            pending.clear();
            continue;
        default:
            continue;
        }
        double value;
        if (text::parseDouble(pending, value))
            total += value * unit;
        // Cleared even when the number did not parse, so its characters cannot leak into the next
        // one.
        pending.clear();
    }
    // "0s" therefore gives nothing, just like text without a duration.
    if (total > 0)
        return total;
    return std::nullopt;
}

std::optional<double> parseNumberList(std::string_view text) noexcept
{
    double sum = 0;
    // Tells "0,0", whose sum is 0, from a list without numbers.
    bool counted = false;
    for (;;) {
        std::size_t comma = text.find(',');
        // Without a comma the count is npos, so the last piece is the whole remainder.
        std::string_view piece = text::trimSpacesAndTabs(text.substr(0, comma));
        double value;
        // Bad pieces are skipped singly: "1.5,,2" gives 3.5.
        if (!piece.empty() && text::parseDouble(piece, value) && std::isfinite(value)) {
            sum += value;
            counted = true;
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (counted)
        return sum;
    return std::nullopt;
}

std::optional<double> parseGrams(std::string_view text) noexcept
{
    text = text::trimSpacesAndTabs(text);
    double value;
    if (!text.empty() && text::parseDouble(text, value) && std::isfinite(value))
        return value;
    return std::nullopt;
}

} // namespace vellomar::gcode
