#include "package/FixedFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vellomar::FixedFormat {

char* writeFixed5(char* out, double value) noexcept
{
    // Fast path: scale by 10^5 and round to the nearest integer. The product carries a rounding
    // error of at most half an ulp of itself, so the nearest integer is the correctly rounded
    // result unless the product lies within that error of a half; those rare cases (and values too
    // large for the integer arithmetic, and NaN) take the exact general path.
    const double magnitude = std::fabs(value);
    if (magnitude < 1e9) {
        const double scaled = magnitude * 1e5;
        const double nearest = std::nearbyint(scaled); // default rounding: ties to even
        const double distanceFromHalf = std::fabs(std::fabs(scaled - nearest) - 0.5);
        if (distanceFromHalf > scaled * 0x1p-50) {
            std::uint64_t units = static_cast<std::uint64_t>(nearest);
            if (std::signbit(value))
                *out++ = '-';
            out = std::to_chars(out, out + 20, units / 100000).ptr;
            *out++ = '.';
            std::uint64_t fraction = units % 100000;
            for (int digit = 4; digit >= 0; --digit) {
                out[digit] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            return out + 5;
        }
    }
    return std::to_chars(out, out + maxFixed5Length, value, std::chars_format::fixed, 5).ptr;
}

} // namespace vellomar::FixedFormat
