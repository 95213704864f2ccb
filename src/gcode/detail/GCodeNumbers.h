#pragma once
// Internal to the G-code reader: the numbers of G-code words read with eight-byte loads. Nearly
// every number an engine writes is a short plain decimal ("115.273", "10.41382"); those are read
// without a branch on their digits, and everything else goes to text::parseDouble, so the value is
// always exactly what strtod gives in the C locale. Inline, for the tokenising loop.

#include "model/TextScan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vellomar::gcode {

namespace numbers {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

inline std::uint64_t load64(const char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Eight bytes as loaded from memory (first byte lowest): how many leading bytes are ASCII digits.
// A byte is a digit when, with '0' subtracted by xor, it is below 10; a carry out of a non-digit
// only disturbs bytes after the first non-digit, which are not looked at.
inline int leadingDigits(std::uint64_t bytes) noexcept
{
    std::uint64_t offsets = bytes ^ 0x3030303030303030ull;
    std::uint64_t nonDigits = ((offsets + 0x7676767676767676ull) | offsets) & 0x8080808080808080ull;
    return nonDigits == 0 ? 8 : __builtin_ctzll(nonDigits) / 8;
}

// The value of the first `count` (0–8) digits of the eight bytes, without a branch: the digits
// are moved to the top so that the bytes below read as leading zeros (after fast_float's
// parse_eight_digits_unrolled). The shift is made in two halves so that a count of 0 gives 0.
inline std::uint64_t digitsValue(std::uint64_t bytes, int count) noexcept
{
    const int halfShift = 4 * (8 - count);
    std::uint64_t digits = ((bytes ^ 0x3030303030303030ull) << halfShift) << halfShift;
    digits = digits * 10 + (digits >> 8);
    digits = (((digits & 0x000000FF000000FFull) * 0x000F424000000064ull) +
              (((digits >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
             32;
    return digits & 0xFFFFFFFFull;
}

constexpr std::uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// A plain decimal at p — optional sign, at most 7 digits, optionally a point and at most 7 more,
// at least one digit in all — read with eight-byte loads and no branch on the digits; needs 17
// readable bytes from p up to limit. Returns where the number stops, or nullptr when the text
// does not start with that shape (the caller then reads the word the general way). The value is
// the integer mantissa divided by an exact power of ten: with both exact doubles (below 10^14 and
// at most 10^7) the one division gives the correctly rounded value, as strtod does.
template <bool readable = false>
[[gnu::always_inline]] inline const char* parsePlainDecimal(const char* p, const char* limit, double& out) noexcept
{
    if (!readable && limit - p < 17)
        return nullptr;
    const bool negative = *p == '-';
    p += negative || *p == '+';
    const std::uint64_t integerBytes = load64(p);
    const int integerDigits = leadingDigits(integerBytes);
    const bool point = p[integerDigits] == '.';
    const std::uint64_t fractionBytes = load64(p + integerDigits + 1);
    const int fractionDigits = point ? leadingDigits(fractionBytes) : 0;
    if (integerDigits == 8 || fractionDigits == 8 || integerDigits + fractionDigits == 0)
        return nullptr;
    const std::uint64_t mantissa = digitsValue(integerBytes, integerDigits) * kIntegerPowersOfTen[fractionDigits] +
                                   digitsValue(fractionBytes, fractionDigits);
    // Signed conversion: the mantissa is below 2^53, and x86 converts signed integers directly.
    const double value = static_cast<double>(static_cast<std::int64_t>(mantissa)) / kPowersOfTen[fractionDigits];
    out = negative ? -value : value;
    return p + integerDigits + point + fractionDigits;
}

// Masks of the first n (0–8) bytes of an eight-byte load.
constexpr std::uint64_t kLowBytes[] = {
    0, 0xFFull, 0xFFFFull, 0xFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull, ~0ull};

// A short plain decimal filling [p, end) exactly — optional sign, then at most eight bytes of
// digits with at most one point among them, at least one digit — from a single eight-byte load;
// needs 9 readable bytes from p up to limit. Nearly every number an engine writes has this shape
// ("115.273", "10.41382"). The point is squeezed out of the loaded bytes so that all the digits
// are checked and valued at once. The mantissa is below 10^8 and the divisor at most 10^7, both
// exact doubles, so the one division is correctly rounded, as strtod is. False when the text has
// another shape (the caller then reads it another way).
template <bool readable = false>
[[gnu::always_inline]] inline bool parseShortDecimal(const char* p, const char* end, const char* limit,
                                                     double& out) noexcept
{
    if (!readable && limit - p < 9)
        return false;
    const bool negative = *p == '-';
    p += negative || *p == '+';
    const std::ptrdiff_t length = end - p;
    if (static_cast<std::size_t>(length - 1) >= 8)
        return false;
    const std::uint64_t bytes = load64(p);
    const std::uint64_t inText = kLowBytes[length];
    // Bytes equal to '.': a zero byte of bytes ^ '.'; only the first found is exact, and only the
    // first is used.
    const std::uint64_t dots = bytes ^ 0x2E2E2E2E2E2E2E2Eull;
    const std::uint64_t dotBits = (dots - 0x0101010101010101ull) & ~dots & 0x8080808080808080ull & inText;
    const bool point = dotBits != 0;
    const int integerDigits = point ? __builtin_ctzll(dotBits) / 8 : static_cast<int>(length);
    const std::uint64_t below = kLowBytes[integerDigits];
    const std::uint64_t digits = (bytes & below) | ((bytes >> 8) & ~below);
    const int digitCount = static_cast<int>(length) - point;
    if (digitCount == 0 || leadingDigits(digits) < digitCount)
        return false;
    const int fractionDigits = digitCount - integerDigits;
    const std::uint64_t mantissa = digitsValue(digits, digitCount);
    const double value = static_cast<double>(static_cast<std::int64_t>(mantissa)) / kPowersOfTen[fractionDigits];
    out = negative ? -value : value;
    return true;
}

} // namespace numbers

// The text [begin, end) as a complete C-locale number, exactly as text::parseDouble reads it, with
// a fast path for plain decimals that may look at the bytes up to limit (at least end). With
// readable, the caller knows that the 17 bytes from begin are readable (limit is not looked at).
template <bool readable = false>
[[gnu::always_inline]] inline bool readNumber(const char* begin, const char* end, const char* limit,
                                              double& out) noexcept
{
    return numbers::parseShortDecimal<readable>(begin, end, limit, out) ||
           numbers::parsePlainDecimal<readable>(begin, limit, out) == end ||
           text::parseDouble(std::string_view(begin, static_cast<std::size_t>(end - begin)), out);
}

} // namespace vellomar::gcode
