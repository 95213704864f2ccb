/*
 * Scans raw bytes for the text readers: checks UTF-8, finds line ends, trims blanks and parses
 * numbers. Validation decides the encoding, and the line and space routines then match multi-byte
 * characters only in UTF-8 mode. Both line finders first locate candidate bytes in bulk and then
 * test each one exactly; LineScanner keeps its candidate mask between calls and hands the short
 * tail to findLineEnd. The number parsers write their result only on success.
 */
#include "model/TextScan.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellomar::text {

namespace {

// Copying through memcpy permits any alignment; a cast to a 64-bit pointer would not.
inline std::uint64_t load64(const char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Multiplying kOnes by a byte value repeats it in all eight bytes, so kOnes * 0x0E is
// 0x0E0E0E0E0E0E0E0E.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit set in every byte of the word that is below 0x0E (a candidate ASCII break) or at
// least 0x80. A borrow can only mark bytes after the first marked one, so the lowest mark (the
// first byte in memory) is exact.
inline std::uint64_t breakCandidates(std::uint64_t word) noexcept
{
    // For LF, 0x0A - 0x0E wraps to 0xFC and sets the high bit; for 'A', 0x41 - 0x0E = 0x33 leaves
    // it clear. The ~word term drops bytes that had the high bit to begin with, and the next line
    // adds them back on purpose.
    std::uint64_t below = (word - kOnes * 0x0E) & ~word & kHighBits;
    return below | (word & kHighBits);
}

locale_t cLocale() noexcept
{
    // Created once, on the first call, and kept for the life of the process, so later calls pay
    // nothing for it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtof/strtod need a terminated string; pieces are short, so a stack buffer serves nearly always.
template <class T, class Parse> bool parseWithC(std::string_view text, T& out, Parse parse) noexcept
{
    char small[128];
    std::string large;
    const char* start;
    // Strictly less, to leave room for the terminator: 127 characters fit the buffer, 128 go to
    // the string.
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
        start = small;
    } else {
        // The function is noexcept, so a failed allocation has to become a failed parse here;
        // escaping, it would end the program.
        try {
            large.assign(text);
        } catch (...) {
            return false;
        }
        start = large.c_str();
    }
    char* stop = nullptr;
    T value = parse(start, &stop, cLocale());
    // The C parser stops at the first character it can't use, so "1.5x" fails here. So does text
    // with a zero byte inside, because the parser takes that byte for the terminator.
    if (stop != start + text.size())
        return false;
    out = value;
    return true;
}

template <class T> bool parseReal(std::string_view text, T& out, T (*parse)(const char*, char**, locale_t)) noexcept
{
    if (text.empty())
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    T value;
    auto result = std::from_chars(begin, end, value);
    // Both tests are needed: from_chars reports success for "1.5mm" too, with ptr left at the
    // first 'm'.
    if (result.ec == std::errc() && result.ptr == end) {
        out = value;
        return true;
    }
    // A leading '+', white space, a hexadecimal float or an out-of-range value: let the C library
    // decide, so the result is exactly what strtof/strtod give.
    return parseWithC(text, out, parse);
}

// Sets *width only when it returns true. The length checks come before the bytes they guard, so a
// character cut off by end is not read past.
inline bool isUtf8Space(const unsigned char* p, const unsigned char* end, int* width) noexcept
{
    // p points at a lead byte ≥ 0x80; recognises the multi-byte Zs characters.
    std::ptrdiff_t left = end - p;
    if (p[0] == 0xC2 && left >= 2 && p[1] == 0xA0) {
        *width = 2;
        return true;
    }
    if (left < 3)
        return false;
    if (p[0] == 0xE1 && p[1] == 0x9A && p[2] == 0x80) {
        *width = 3;
        return true;
    }
    // The third byte of valid UTF-8 is at least 0x80, so the upper bound alone selects U+2000 to
    // U+200A; 0xAF is U+202F.
    if (p[0] == 0xE2 && p[1] == 0x80 && (p[2] <= 0x8A || p[2] == 0xAF)) {
        *width = 3;
        return true;
    }
    if (p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) {
        *width = 3;
        return true;
    }
    if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) {
        *width = 3;
        return true;
    }
    return false;
}

// Width of a Zs character that ends at end (exclusive), or 0.
inline int utf8SpaceBefore(const unsigned char* begin, const unsigned char* end) noexcept
{
    // The distance to begin is checked first, so looking back two or three bytes can't leave the
    // text.
    std::ptrdiff_t left = end - begin;
    if (left >= 2 && end[-2] == 0xC2 && end[-1] == 0xA0)
        return 2;
    if (left >= 3) {
        int width;
        if ((end[-3] == 0xE1 || end[-3] == 0xE2 || end[-3] == 0xE3) && isUtf8Space(end - 3, end, &width))
            return 3;
    }
    return 0;
}

} // namespace

bool isValidUtf8(std::string_view bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
#if defined(__SSE2__)
        // ASCII fast path, 64 bytes at a time: an engine's G-code is ASCII throughout.
        while (end - p >= 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
            // One OR of all four parts has a high bit set if any of the 64 bytes is non-ASCII. The
            // break leaves p in place, and the 16-byte loop below then narrows the spot down.
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
                break;
            p += 64;
        }
#endif
        // ASCII fast path, 16 bytes at a time.
        while (end - p >= 16 &&
               ((load64(reinterpret_cast<const char*>(p)) | load64(reinterpret_cast<const char*>(p) + 8)) &
                kHighBits) == 0)
            p += 16;
        if (p >= end)
            break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t minimum;
        std::uint32_t code;
        // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80 and those from 0xF5 up only
        // values above 0x10FFFF, so they fall through to the rejection, as does a stray
        // continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            minimum = 0x80;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            minimum = 0x800;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            minimum = 0x10000;
            code = c & 0x07;
        } else {
            return false;
        }
        // The character needs extra + 1 bytes. With E2 82 at the very end, end - p is 2 and extra
        // is 2, so it is refused before p[2] would be read.
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = p[k];
            if ((t & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
            code = code << 6 | (t & 0x3F);
        }
        // The minimum refuses overlong forms: E0 80 AF decodes to 0x2F, which is below 0x800. The
        // last test refuses surrogates, such as ED A0 80 for 0xD800.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

const char* findLineEnd(const char* p, const char* end, Encoding encoding, const char** next) noexcept
{
    const bool utf8 = encoding == Encoding::utf8;
    for (;;) {
        // Eight bytes at a time up to the first candidate byte.
        while (end - p >= 8) {
            std::uint64_t candidates = breakCandidates(load64(p));
            if (candidates != 0) {
                // The lowest mark is the first byte in memory on a little-endian machine, which
                // this relies on. A mark sits on its byte's top bit, so bit 23 gives 23 / 8 = byte
                // 2.
                p += __builtin_ctzll(candidates) / 8;
                break;
            }
            p += 8;
        }
        // Reached with fewer than eight bytes left as well, which are then tested one at a time. A
        // last line without a break ends at end, and *next is end too.
        if (p >= end) {
            *next = end;
            return end;
        }
        auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\n':
        case '\v':
        case '\f':
            *next = p + 1;
            return p;
        case '\r':
            *next = (p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
            return p;
        case 0xC2:
            if (utf8 && end - p >= 2 && static_cast<unsigned char>(p[1]) == 0x85) {
                *next = p + 2;
                return p;
            }
            break;
        case 0xE2:
            if (utf8 && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0x80 &&
                (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
                *next = p + 3;
                return p;
            }
            break;
        default:
            break;
        }
        // A candidate that breaks no line, such as a tab or the first byte of an accented letter,
        // is stepped over by one byte and the wide scan resumes.
        ++p;
    }
}

const char* LineScanner::find(const char* p, const char** next) noexcept
{
    for (;;) {
        // The block and its mask outlive the call, so several short lines in the same 64 bytes
        // share one load.
        if (block_ == nullptr || p < block_ || p >= block_ + 64) {
            // load reads a full 64 bytes, so a shorter rest must not reach it.
            if (end_ - p < 64) {
                // findLineEnd does not report what it passes: any byte above 0x7F from here to the
                // end counts (this line's or a later one's).
                for (const char* q = p; q < end_; ++q)
                    sawHighByte_ |= static_cast<unsigned char>(*q) >= 0x80;
                return findLineEnd(p, end_, encoding_, next);
            }
            load(p);
        }
        // Clears the marks of bytes before p, which belong to earlier lines: with p five bytes
        // into the block, bits 0 to 4 go. The check above keeps the shift between 0 and 63.
        const std::uint64_t candidates = candidates_ & (~0ull << (p - block_));
        if (candidates == 0) {
            // The next turn finds p outside the block and loads the following one, or takes the
            // tail path.
            p = block_ + 64;
            continue;
        }
        const char* q = block_ + __builtin_ctzll(candidates);
        // Every byte above 0x7F is a candidate, so testing candidates alone misses none that the
        // scan passes. Bytes after the returned break are left for a later call.
        sawHighByte_ |= static_cast<unsigned char>(*q) >= 0x80;
        switch (static_cast<unsigned char>(*q)) {
        case '\n':
        case '\v':
        case '\f':
            *next = q + 1;
            return q;
        case '\r':
            *next = (q + 1 < end_ && q[1] == '\n') ? q + 2 : q + 1;
            return q;
        case 0xC2: // U+0085
            // The bytes after q are checked against end_, not the block's end, since a break may
            // straddle two blocks.
            if (encoding_ == Encoding::utf8 && end_ - q >= 2 && static_cast<unsigned char>(q[1]) == 0x85) {
                *next = q + 2;
                return q;
            }
            break;
        case 0xE2: // U+2028, U+2029
            if (encoding_ == Encoding::utf8 && end_ - q >= 3 && static_cast<unsigned char>(q[1]) == 0x80 &&
                (static_cast<unsigned char>(q[2]) == 0xA8 || static_cast<unsigned char>(q[2]) == 0xA9)) {
                *next = q + 3;
                return q;
            }
            break;
        default:
            break;
        }
        p = q + 1;
    }
}

void LineScanner::load(const char* p) noexcept
{
    block_ = p;
#if defined(__SSE2__)
    // Bytes below 0x0E or above 0x7F are those below 0x0E as signed bytes.
    const __m128i limit = _mm_set1_epi8(0x0E);
    std::uint64_t mask = 0;
    for (std::ptrdiff_t part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        // Bit i of the mask must stand for byte i of the block, so each part's 16 results move up
        // by 16 per part: byte 5 of part 2 becomes bit 37.
        mask |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, limit))))
                << (16 * part);
    }
    candidates_ = mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= std::uint64_t(static_cast<signed char>(p[i]) < 0x0E) << i;
    candidates_ = mask;
#endif
}

// The result is a view into the same bytes, so it lives only as long as they do; text of blanks
// alone gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) noexcept
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

std::string_view trimSpaces(std::string_view text, Encoding encoding) noexcept
{
    if (encoding == Encoding::singleByte)
        return trimSpacesAndTabs(text);
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    while (begin < end) {
        if (*begin == ' ' || *begin == '\t') {
            ++begin;
            continue;
        }
        int width;
        if (*begin >= 0x80 && isUtf8Space(begin, end, &width)) {
            begin += width;
            continue;
        }
        break;
    }
    while (end > begin) {
        if (end[-1] == ' ' || end[-1] == '\t') {
            --end;
            continue;
        }
        // A multi-byte space ends in a continuation byte, so an ASCII last byte skips the look
        // back. Width 0 means an ordinary character, which ends the trimming.
        int width = end[-1] >= 0x80 ? utf8SpaceBefore(begin, end) : 0;
        if (width == 0)
            break;
        end -= width;
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

bool parseFloat(std::string_view text, float& out) noexcept { return parseReal<float>(text, out, &strtof_l); }

bool parseDouble(std::string_view text, double& out) noexcept { return parseReal<double>(text, out, &strtod_l); }

bool parseInt64(std::string_view text, std::int64_t& out) noexcept
{
    if (text.empty())
        return false;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return false;
    // Accumulate the magnitude as unsigned so that INT64_MIN is representable.
    std::uint64_t magnitude = 0;
    // The magnitude may reach 9223372036854775808 after a minus sign, but one less without it.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so the magnitude can't wrap. For a positive number at
        // 922337203685477580, a next digit 7 gives (limit - 7) / 10 = 922337203685477580 and
        // passes; an 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negating while still unsigned avoids signed overflow: 2^63 stays 2^63 and converts to
    // INT64_MIN.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool parseUInt32(std::string_view text, std::uint32_t& out) noexcept
{
    // from_chars accepts no '+', so one is removed here. A minus sign is refused for an unsigned
    // type, hence "+-5" fails as well.
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    std::uint32_t value;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return false;
    out = value;
    return true;
}

} // namespace vellomar::text
