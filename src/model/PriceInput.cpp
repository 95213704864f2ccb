#include "model/PriceInput.h"

#include "model/TextScan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellomar::PriceInput {

namespace {

// Decodes the code point at p (text already validated as UTF-8) and advances p.
char32_t decode(const char*& p)
{
    const auto b0 = static_cast<unsigned char>(*p++);
    if (b0 < 0x80)
        return b0;
    const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t cp = b0 & (0x3F >> extra);
    for (int i = 0; i < extra; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(*p++) & 0x3F);
    return cp;
}

// Unicode White_Space: spaces, tabs and every line break.
bool isWhitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Number characters (general categories Nd, Nl, No). A table of the common ranges rather than a
// full Unicode database (ICU): every number character other than an ASCII digit makes the C-locale
// read fail, so one missing from this table is still "not a price", just rejected one step earlier.
bool isNumber(char32_t c)
{
    struct Range {
        char32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x0030, 0x0039}, {0x00B2, 0x00B3}, {0x00B9, 0x00B9}, {0x00BC, 0x00BE}, {0x0660, 0x0669},   {0x06F0, 0x06F9},
        {0x07C0, 0x07C9}, {0x0966, 0x096F}, {0x09E6, 0x09EF}, {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF},   {0x0B66, 0x0B6F},
        {0x0BE6, 0x0BF2}, {0x0C66, 0x0C6F}, {0x0CE6, 0x0CEF}, {0x0D66, 0x0D78}, {0x0DE6, 0x0DEF},   {0x0E50, 0x0E59},
        {0x0ED0, 0x0ED9}, {0x0F20, 0x0F33}, {0x1040, 0x1049}, {0x1090, 0x1099}, {0x1369, 0x137C},   {0x16EE, 0x16F0},
        {0x17E0, 0x17E9}, {0x1810, 0x1819}, {0x1946, 0x194F}, {0x19D0, 0x19DA}, {0x1B50, 0x1B59},   {0x2070, 0x2070},
        {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF},   {0x2776, 0x2793},
        {0x3007, 0x3007}, {0x3021, 0x3029}, {0x3038, 0x303A}, {0x3192, 0x3195}, {0x3220, 0x3229},   {0x3248, 0x324F},
        {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xA620, 0xA629}, {0xA8D0, 0xA8D9},   {0xA900, 0xA909},
        {0xA9D0, 0xA9D9}, {0xAA50, 0xAA59}, {0xABF0, 0xABF9}, {0xFF10, 0xFF19}, {0x1D7CE, 0x1D7FF},
    };
    for (const Range& range : ranges)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

bool isCurrencySymbol(char32_t c) { return c == U'$' || c == U'€' || c == U'£' || c == U'¥'; }
bool isSeparator(char c) { return c == '.' || c == ','; }

std::optional<double> read(const std::string& number)
{
    double value;
    if (!text::parseDouble(number, value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parse(std::string_view input)
{
    if (!text::isValidUtf8(input))
        return std::nullopt;

    // Trim white space and line breaks at both ends.
    std::vector<char32_t> characters;
    for (const char *p = input.data(), *end = p + input.size(); p < end;)
        characters.push_back(decode(p));
    std::size_t first = 0, last = characters.size();
    while (first < last && isWhitespace(characters[first]))
        ++first;
    while (last > first && isWhitespace(characters[last - 1]))
        --last;
    if (first == last)
        return std::nullopt;

    // Keep the digits and separators, drop spaces and currency symbols, refuse anything else.
    std::string s;
    bool hasDigit = false;
    bool hasOtherNumber = false;
    for (std::size_t i = first; i < last; ++i) {
        const char32_t c = characters[i];
        if (c >= U'0' && c <= U'9') {
            s.push_back(static_cast<char>(c));
            hasDigit = true;
        } else if (c == U'.' || c == U',') {
            s.push_back(static_cast<char>(c));
        } else if (isNumber(c)) {
            hasOtherNumber = true;
        } else if (!isWhitespace(c) && !isCurrencySymbol(c)) {
            return std::nullopt;
        }
    }
    // A number character other than an ASCII digit fails the C-locale read in whichever step reads
    // the text, and a text without number characters is no price either.
    if (hasOtherNumber || !hasDigit)
        return std::nullopt;

    const std::size_t lastSeparator = s.find_last_of(".,");
    if (lastSeparator == std::string::npos)
        return read(s);

    const std::string_view head = std::string_view(s).substr(0, lastSeparator);
    const std::string_view tail = std::string_view(s).substr(lastSeparator + 1);
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i == head.size() || isSeparator(head[i])) {
            groups.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::string_view group : groups)
        if (group.empty())
            return std::nullopt;

    std::string number;
    if (tail.size() > 2) {
        // Three digits after the last separator: it groups thousands.
        if (tail.size() != 3 || groups.front().size() > 3 || groups.front().front() == '0')
            return std::nullopt;
        for (std::size_t i = 1; i < groups.size(); ++i)
            if (groups[i].size() != 3)
                return std::nullopt;
        for (std::string_view group : groups)
            number += group;
        number += tail;
        return read(number);
    }
    // Up to two digits after the last separator: it is the decimal mark.
    for (std::size_t i = 1; i < groups.size(); ++i)
        if (groups[i].size() != 3)
            return std::nullopt;
    for (std::string_view group : groups)
        number += group;
    number += '.';
    number += tail;
    return read(number);
}

} // namespace vellomar::PriceInput
