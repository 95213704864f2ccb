#pragma once
// Short display texts for lengths, durations and money. Never depends on the process locale.

#include <string>

namespace vellomar::Fmt {

// printf "%.<decimals>f" in the C locale: a decimal point, no grouping, correctly rounded, and
// "nan" / "inf" / "-inf" for non-finite values. Negative decimals count as 0. The program's one
// fixed-decimal formatter; only the plate package's coordinates take a faster 5-decimal path
// (package/FixedFormat.h) that writes the same bytes.
std::string fixed(double value, int decimals);
// printf "%.<decimals>f mm" with a decimal point: mm(12.345, 1) == "12.3 mm". Negative decimals
// count as 0.
std::string mm(double value, int decimals);
// The seconds rounded half away from zero to whole seconds, as "42s", "7m 07s" or "2h 05m"
// (leftover seconds dropped in the hour form); past the 64-bit range only the hours ("…h").
// Non-finite values give "—".
std::string wholeSeconds(double seconds);
// "250 ms" below a second, wholeSeconds otherwise. Non-finite values give "—".
std::string duration(double seconds);
// The amount in the user's currency (the environment's LC_ALL / LC_MONETARY / LANG), exactly two
// fraction digits; "%.2f" when that locale has no currency. A non-finite value counts as 0.
std::string currency(double value);
// As above, in the named locale ("" = the environment's); a locale that cannot be loaded counts as
// one with no currency.
std::string currency(double value, const char* localeName);

} // namespace vellomar::Fmt
