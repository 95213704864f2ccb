#pragma once
// Byte-level text scanning shared by the model and G-code readers: UTF-8 validation, line
// splitting at every mandatory line break, whitespace trimming and C-locale number parsing.
// Everything works on views into mapped bytes and allocates nothing on the fast paths.

#include <cstdint>
#include <string_view>

namespace vellomar::text {

// How a text's bytes are read. A text that is valid UTF-8 as a whole is read as UTF-8. Any other
// text is read byte by byte: bytes above 127 are then ordinary characters, neither spaces nor line
// breaks, so a solid name in a single-byte code page does not stop a file from loading.
enum class Encoding : std::uint8_t { utf8, singleByte };

// Runs of ASCII are checked 64 bytes at a time (16 without SSE2).
bool isValidUtf8(std::string_view bytes) noexcept;
inline Encoding detectEncoding(std::string_view bytes) noexcept
{
    return isValidUtf8(bytes) ? Encoding::utf8 : Encoding::singleByte;
}

// Line breaks: LF, CR, CR LF (one break), VT, FF, and in UTF-8 text also U+0085, U+2028, U+2029.
// Returns the end of the line that starts at p (the first byte of its break, or end) and stores in
// *next where the following line starts.
const char* findLineEnd(const char* p, const char* end, Encoding encoding, const char** next) noexcept;

// Finds the ends of lines that follow one another, as findLineEnd does, in long texts: the bytes
// that may break a line (below 0x0E or above 0x7F) are found 64 at a time and kept as a bit mask,
// so that most lines cost one bit scan instead of a scan of their bytes. The last 64 bytes before
// end go through findLineEnd.
class LineScanner {
public:
    LineScanner(const char* end, Encoding encoding) noexcept
        : end_(end)
        , encoding_(encoding)
    {
    }
    // The end of the line that starts at p, as findLineEnd(p, end, encoding, next) gives it. Calls
    // go forward through the text: p is at or after the previous call's *next.
    const char* find(const char* p, const char** next) noexcept;
    // Whether find() has met a byte above 0x7F (in a line or as part of its break), or any such
    // byte of the last 64 once it has reached them.
    bool sawHighByte() const noexcept { return sawHighByte_; }

private:
    void load(const char* p) noexcept;

    const char* end_;
    Encoding encoding_;
    const char* block_ = nullptr;
    std::uint64_t candidates_ = 0;
    bool sawHighByte_ = false;
};

// Calls visit(std::string_view line) for every line, in order, without its break. A text that
// ends with a break has no empty line after it.
template <class Visit> void forEachLine(std::string_view text, Encoding encoding, Visit&& visit)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* next;
        const char* lineEnd = findLineEnd(p, end, encoding, &next);
        visit(std::string_view(p, static_cast<std::size_t>(lineEnd - p)));
        p = next;
    }
}

// Trims tabs and the Unicode space separators (general category Zs: U+0020, U+00A0, U+1680,
// U+2000–U+200A, U+202F, U+205F, U+3000) from both ends. In single-byte text only space and tab.
std::string_view trimSpaces(std::string_view text, Encoding encoding) noexcept;
// Trims only ASCII spaces and tabs.
std::string_view trimSpacesAndTabs(std::string_view text) noexcept;

// The whole text read as the C library's strtof / strtod read it in the C locale (leading white
// space, sign, decimal and exponent forms, hexadecimal floats, inf, infinity, nan), succeeding
// only when every byte is consumed. Out-of-range values give what strtof/strtod give (±inf or a
// denormal/zero). Never depends on the process locale.
bool parseFloat(std::string_view text, float& out) noexcept;
bool parseDouble(std::string_view text, double& out) noexcept;

// Decimal integers: an optional sign ('+' or '-') then one or more ASCII digits, within range.
bool parseInt64(std::string_view text, std::int64_t& out) noexcept;
// An optional '+' then one or more ASCII digits, within 32 bits.
bool parseUInt32(std::string_view text, std::uint32_t& out) noexcept;

} // namespace vellomar::text
