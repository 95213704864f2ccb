#pragma once
// Short display texts for lengths, durations and money. Never depends on the process locale.

#include <string>

namespace vellomar::Fmt {

// printf "%.<decimals>f mm" with a decimal point: mm(12.345, 1) == "12.3 mm". Negative decimals
// count as 0.
std::string mm(double value, int decimals);
// "250 ms" below a second; then "42s", "7m 07s", "2h 05m" (whole seconds rounded half away from
// zero; leftover seconds dropped in the hour form). Non-finite values give "—".
std::string duration(double seconds);
// The amount in the user's currency (the environment's LC_ALL / LC_MONETARY / LANG), exactly two
// fraction digits; "%.2f" when that locale has no currency. A non-finite value counts as 0.
std::string currency(double value);
// As above, in the named locale ("" = the environment's); a locale that cannot be loaded counts as
// one with no currency.
std::string currency(double value, const char* localeName);

} // namespace vellomar::Fmt
