#pragma once
// Internal to the G-code reader: the parsers for the statistics comments the engine writes at the
// end of a file ("; estimated printing time (normal mode) = 1d 10h 51m 18s", "; filament used [mm]
// = 142153.25", ...). Numbers are read in the C locale, whole text only.

#include "model/TextScan.h"

#include <optional>
#include <string_view>

namespace vellomar::gcode {

// A duration such as "1d 2h 3m 4s": each run of digits and points followed by "d", "h", "m" or
// "s" adds that many days, hours, minutes or seconds; a space drops a pending number; other
// characters are skipped. The total in seconds when it is greater than 0, else nothing.
std::optional<double> parseDuration(std::string_view text, text::Encoding encoding = text::Encoding::utf8);
// The sum of the finite numbers in a comma-separated list, or nothing when none counted.
std::optional<double> parseNumberList(std::string_view text) noexcept;
// One finite number (a list is not summed), or nothing.
std::optional<double> parseGrams(std::string_view text) noexcept;

} // namespace vellomar::gcode
