#pragma once
// printf("%.5f") in the C locale for the package's coordinates, several times faster than the
// general std::to_chars path for the magnitudes a build plate has, and byte-identical to it.

#include <cstddef>

namespace vellomar::FixedFormat {

// Longest text writeFixed5 produces: sign, 309 integer digits, point, 5 decimals.
constexpr std::size_t maxFixed5Length = 1 + 309 + 1 + 5;

// Writes `value` with exactly 5 decimals (correctly rounded, ties to even as glibc's printf
// rounds the exact binary value; "-" for negatives including −0; "nan"/"inf" forms as printf) at
// `out`, which must have room for maxFixed5Length bytes. Returns the end of the text.
char* writeFixed5(char* out, double value) noexcept;

} // namespace vellomar::FixedFormat
