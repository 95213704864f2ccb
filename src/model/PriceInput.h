#pragma once
// Reads the filament price the user types: an optional currency symbol ("$", "€", "£", "¥"), spaces,
// a decimal point or comma and thousands separators in either role. Ambiguous text is rejected.

#include <optional>
#include <string_view>

namespace vellomar::PriceInput {

// The price in UTF-8 `text`, or none when it is not a price. No upper limit: very long digit
// strings give very large (possibly infinite) values, which the caller rejects.
std::optional<double> parse(std::string_view text);

} // namespace vellomar::PriceInput
