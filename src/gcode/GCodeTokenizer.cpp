#include "gcode/detail/GCodeTokenizer.h"

#include "gcode/GCodeStatistics.h"
#include "gcode/detail/GCodeNumbers.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

namespace vellomar::gcode {

namespace {

using std::string_view;

inline bool isSeparator(char c) { return c == ' ' || c == '\t'; }

inline bool startsWith(string_view text, string_view prefix)
{
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

namespace {

// Which value an axis letter sets (0–3 for X, Y, Z, E), or -1.
constexpr std::uint8_t kNoAxis = 0xFF;
constexpr std::array<std::uint8_t, 256> kAxisIndex = [] {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kNoAxis;
    table['X'] = 0;
    table['Y'] = 1;
    table['Z'] = 2;
    table['E'] = 3;
    return table;
}();

// One word of a G0–G3 or G92 line after the first, [word, wordEnd): an X, Y, Z or E word whose
// rest is a complete number sets that value, replacing an earlier word of the same letter.
// limit bounds the eight-byte reads (bytes past wordEnd are only looked at).
// The letters set are gathered in `mask` (kept out of the record, so that the words of a line do
// not wait on each other's stores).
template <bool readable = false>
[[gnu::always_inline]] inline void readAxisWord(const char* word, const char* wordEnd, const char* limit,
                                                LineRecord& record, unsigned& mask)
{
    const unsigned index = kAxisIndex[static_cast<unsigned char>(*word)];
    if (index == kNoAxis)
        return;
    double value;
    if (!readNumber<readable>(word + 1, wordEnd, limit, value))
        return;
    record.values[index] = value;
    mask |= 1u << index;
}

// Bit i set when p[i] is a space or a tab, for the 16 × blocks (2 or 4) bytes from p.
template <int blocks> inline std::uint64_t separatorMask(const char* p) noexcept
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    std::uint64_t mask = 0;
    for (std::ptrdiff_t block = 0; block < blocks; ++block) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        __m128i separators = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab));
        mask |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(separators))) << (16 * block);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 16 * blocks; ++i)
        mask |= std::uint64_t(isSeparator(p[i])) << i;
    return mask;
#endif
}

// The operation a command line's first word selects, compared exactly; false for the words the
// walk ignores.
[[gnu::always_inline]] inline bool commandOp(const char* word, std::ptrdiff_t length, LineOp& op)
{
    if (length == 2 && word[0] == 'G' && word[1] >= '0' && word[1] <= '3') {
        op = LineOp::move;
        return true;
    }
    if (length != 3)
        return false;
    string_view text(word, 3);
    if (text == "G92")
        op = LineOp::setPosition;
    else if (text == "G90")
        op = LineOp::absolutePositioning;
    else if (text == "G91")
        op = LineOp::relativePositioning;
    else if (text == "M82")
        op = LineOp::absoluteExtrusion;
    else if (text == "M83")
        op = LineOp::relativeExtrusion;
    else
        return false;
    return true;
}

// A command line of at most 64 bytes at p whose bytes that belong to words are the set bits of
// wordBytes (the line starts with a word); false for lines the walk ignores. The words come from
// the one mask, so that the numbers of a line are read independently of each other instead of each
// waiting for the end of the one before. With readable, the 81 bytes from p are known to be readable.
template <bool readable = false>
[[gnu::always_inline]] inline bool tokenizeCommandWords(const char* p, std::uint64_t wordBytes, const char* limit,
                                                        LineRecord& record)
{
    std::uint64_t starts = wordBytes & ~(wordBytes << 1);
    std::uint64_t lasts = wordBytes & ~(wordBytes >> 1);
    if (!commandOp(p, __builtin_ctzll(lasts) + 1, record.op))
        return false;
    unsigned mask = 0;
    if (record.op == LineOp::move || record.op == LineOp::setPosition) {
        starts &= starts - 1;
        lasts &= lasts - 1;
        while (starts) {
            readAxisWord<readable>(p + __builtin_ctzll(starts), p + __builtin_ctzll(lasts) + 1, limit, record, mask);
            starts &= starts - 1;
            lasts &= lasts - 1;
        }
    }
    record.mask = static_cast<std::uint8_t>(mask);
    return true;
}

// A command line [p, end), starting with a word; false for lines the walk ignores. Lines of up to
// 64 bytes (nearly all) find their words from one mask of separators (tokenizeCommandWords).
[[gnu::always_inline]] inline bool tokenizeCommand(string_view line, const char* limit, LineRecord& record)
{
    const char* const p = line.data();
    const char* const end = p + line.size();
    const std::size_t length = line.size();
    if (length <= 64 && limit - p >= 64) {
        const std::uint64_t inLine = length == 64 ? ~0ull : (1ull << length) - 1;
        // Most lines an engine writes fit in 32 bytes.
        const std::uint64_t separators = length <= 32 ? separatorMask<2>(p) : separatorMask<4>(p);
        const std::uint64_t wordBytes = ~separators & inLine;
        return tokenizeCommandWords(p, wordBytes, limit, record);
    }
    const char* q = p;
    while (q < end && !isSeparator(*q))
        ++q;
    if (!commandOp(p, q - p, record.op))
        return false;
    unsigned mask = 0;
    if (record.op == LineOp::move || record.op == LineOp::setPosition) {
        while (q < end) {
            if (isSeparator(*q)) {
                ++q;
                continue;
            }
            const char* word = q;
            while (q < end && !isSeparator(*q))
                ++q;
            readAxisWord(word, q, limit, record, mask);
        }
    }
    record.mask = static_cast<std::uint8_t>(mask);
    return true;
}

// The body with every run of spaces and tabs replaced by one space (the body is already trimmed).
std::string normalizedSpaces(string_view body)
{
    std::string out;
    out.reserve(body.size());
    bool inRun = false;
    for (char c : body) {
        if (isSeparator(c)) {
            inRun = true;
            continue;
        }
        if (inRun && !out.empty())
            out += ' ';
        inRun = false;
        out += c;
    }
    return out;
}

inline void setValue(LineRecord& record, LineOp op, const std::optional<double>& value)
{
    record.op = op;
    record.mask = value ? kHasValue : 0;
    record.values[0] = value.value_or(0);
}

// The statistics comments "filament used [mm]" and "filament used [g]" (unit is "mm" or "g").
bool tokenizeFilament(string_view body, bool millimetres, LineRecord& record)
{
    std::string normalized = normalizedSpaces(body);
    std::size_t equals = normalized.find('=');
    if (equals == std::string::npos)
        return false;
    string_view text(normalized);
    string_view value = text.substr(equals + 1);
    if (millimetres) {
        if (startsWith(text, "total filament used [mm]"))
            setValue(record, LineOp::totalFilamentMM, parseNumberList(value));
        else if (startsWith(text, "filament used [mm]"))
            setValue(record, LineOp::filamentMM, parseNumberList(value));
        else
            return false;
    } else {
        if (startsWith(text, "total filament used [g]"))
            setValue(record, LineOp::totalFilamentGrams, parseGrams(value));
        else if (startsWith(text, "filament used [g]"))
            setValue(record, LineOp::filamentGrams, parseNumberList(value));
        else
            return false;
    }
    return true;
}

// A comment line without its ';'. The first test that matches decides.
[[gnu::noinline]] bool tokenizeComment(string_view body, text::Encoding encoding, LineRecord& record)
{
    body = text::trimSpacesAndTabs(body);
    if (startsWith(body, "LAYER_CHANGE")) {
        record.op = LineOp::layerChange;
        return true;
    }
    if (startsWith(body, "Z:")) {
        string_view value = text::trimSpacesAndTabs(body.substr(2));
        double z;
        if (!text::parseDouble(value, z))
            return false;
        record.op = LineOp::setZ;
        record.values[0] = z;
        return true;
    }
    if (startsWith(body, "TYPE:")) {
        record.op = LineOp::setKind;
        record.mask = rawValue(kindFromTypeText(body.substr(5), encoding));
        return true;
    }
    if (startsWith(body, "estimated printing time")) {
        std::size_t equals = body.find('=');
        if (equals == string_view::npos)
            return false;
        setValue(record, LineOp::estimate, parseDuration(body.substr(equals + 1), encoding));
        return true;
    }
    if (body.find("filament used [mm]") != string_view::npos)
        return tokenizeFilament(body, true, record);
    if (body.find("filament used [g]") != string_view::npos)
        return tokenizeFilament(body, false, record);
    return false;
}

} // namespace

ExtrusionKind kindFromTypeText(string_view typeText, text::Encoding encoding)
{
    // Lower-cased for the tests below: ASCII letters, and in UTF-8 text the Kelvin sign U+212A,
    // the one non-ASCII character whose lower-case form is a letter the tests look for ("k").
    // Other non-ASCII characters cannot take part in a match either way.
    std::string lowered;
    lowered.reserve(typeText.size());
    for (std::size_t i = 0; i < typeText.size(); ++i) {
        char c = typeText[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (encoding == text::Encoding::utf8 && c == '\xE2' && typeText.substr(i, 3) == "\xE2\x84\xAA") {
            c = 'k';
            i += 2;
        }
        lowered += c;
    }
    struct Rule {
        string_view text;
        ExtrusionKind kind;
    };
    static constexpr Rule rules[] = {
        {"external perimeter", ExtrusionKind::externalPerimeter},
        {"bridge", ExtrusionKind::bridge},
        {"support", ExtrusionKind::support},
        {"solid infill", ExtrusionKind::solidInfill},
        {"top solid", ExtrusionKind::solidInfill},
        {"bottom solid", ExtrusionKind::solidInfill},
        {"perimeter", ExtrusionKind::perimeter},
        {"infill", ExtrusionKind::infill},
        {"skirt", ExtrusionKind::skirt},
        {"brim", ExtrusionKind::skirt},
    };
    for (const Rule& rule : rules)
        if (lowered.find(rule.text) != std::string::npos)
            return rule.kind;
    return ExtrusionKind::other;
}

namespace {

// For the 32 bytes from p: bit i of candidates set when p[i] is below 0x0E or above 0x7F (a
// possible line break, or a byte the ASCII read must stop at), of spaces when p[i] is ' '.
struct ByteMasks {
    std::uint64_t candidates, spaces;
};
inline ByteMasks byteMasks(const char* p) noexcept
{
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi8(0x0E), space = _mm_set1_epi8(' ');
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const std::uint32_t candidates = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(a, limit))) |
                                     static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(b, limit))) << 16;
    const std::uint32_t spaces = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, space))) |
                                 static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, space))) << 16;
    return {candidates, spaces};
#else
    std::uint32_t candidates = 0, spaces = 0;
    for (int i = 0; i < 32; ++i) {
        candidates |= std::uint32_t(static_cast<signed char>(p[i]) < 0x0E) << i;
        spaces |= std::uint32_t(p[i] == ' ') << i;
    }
    return {candidates, spaces};
#endif
}

// One line at *p the shared way: any line break, trimming, lines of any length. Advances *p past
// the line and returns whether it wrote the record; with asciiOnly, sets highByte instead (and
// leaves *p) when the line holds a byte above 0x7F. Out of line, so that the common path's loop
// keeps its registers.
template <bool asciiOnly>
[[gnu::noinline]] bool tokenizeLineCarefully(const char** cursor, const char* end, text::Encoding encoding,
                                             text::LineScanner& breaks, LineRecord& record, bool& highByte)
{
    const char* const p = *cursor;
    const char* next;
    const char* lineEnd = breaks.find(p, &next);
    if constexpr (asciiOnly) {
        if (breaks.sawHighByte()) {
            highByte = true;
            return false;
        }
    }
    string_view line(p, static_cast<std::size_t>(lineEnd - p));
    *cursor = next;
    // Engine lines start and end with a printable ASCII byte; the full Unicode trim is for the rest.
    if (line.empty())
        return false;
    if (isSeparator(line.front()) || isSeparator(line.back()) || static_cast<unsigned char>(line.front()) >= 0x80 ||
        static_cast<unsigned char>(line.back()) >= 0x80) {
        line = text::trimSpaces(line, encoding);
        if (line.empty())
            return false;
    }
    return line.front() == ';' ? tokenizeComment(line.substr(1), encoding, record) : tokenizeCommand(line, end, record);
}

// The tokenising loop. With asciiOnly it reads the text as UTF-8 and stops before the first line
// that holds a byte above 0x7F (or reaches into the last 64 bytes when any of those is), setting
// *stoppedAtHighByte; up to there the encoding makes no difference.
template <bool asciiOnly>
[[gnu::always_inline]] inline std::size_t tokenize(const char** cursor, const char* end, text::Encoding encoding,
                                                   LineRecord* out, std::size_t capacity, bool* stoppedAtHighByte)
{
    const char* p = *cursor;
    std::size_t count = 0;
    text::LineScanner breaks(end, encoding);
    // Lines that start at least kFastReach bytes before end are first tried the direct way: the
    // bytes from the line's start are loaded once and give both the line break (the first byte
    // below 0x0E or above 0x7F, when that is '\n') and the spaces that split the words.
    constexpr std::ptrdiff_t kFastReach = 128;
    while (p < end && count < capacity) {
        if (end - p >= kFastReach) [[likely]] {
            ByteMasks masks = byteMasks(p);
            if (masks.candidates == 0) [[unlikely]] {
                const ByteMasks high = byteMasks(p + 32);
                masks.candidates = high.candidates << 32 | masks.candidates;
                masks.spaces = high.spaces << 32 | masks.spaces;
            }
            const int length = masks.candidates == 0 ? 64 : __builtin_ctzll(masks.candidates);
            if (length < 64 && p[length] == '\n') [[likely]] {
                const std::uint64_t inLine = (1ull << length) - 1;
                const std::uint64_t spaces = masks.spaces & inLine;
                // Empty lines, and lines with a space at either end (trimmed below), go the shared way.
                if (length != 0 && (spaces & (1ull | 1ull << (length - 1))) == 0) [[likely]] {
                    const char* const line = p;
                    p += length + 1;
                    LineRecord& record = out[count];
                    const bool produced =
                        *line == ';' ? tokenizeComment(string_view(line + 1, static_cast<std::size_t>(length - 1)),
                                                       encoding, record)
                                     : tokenizeCommandWords<true>(line, ~spaces & inLine, end, record);
                    count += produced;
                    continue;
                }
            }
        }
        bool highByte = false;
        count += tokenizeLineCarefully<asciiOnly>(&p, end, encoding, breaks, out[count], highByte);
        if constexpr (asciiOnly) {
            if (highByte) {
                *stoppedAtHighByte = true;
                break;
            }
        }
    }
    *cursor = p;
    return count;
}

} // namespace

std::size_t tokenizeLines(const char** cursor, const char* end, text::Encoding encoding, LineRecord* out,
                          std::size_t capacity)
{
    return tokenize<false>(cursor, end, encoding, out, capacity, nullptr);
}

std::size_t tokenizeAsciiLines(const char** cursor, const char* end, LineRecord* out, std::size_t capacity,
                               bool& stoppedAtHighByte)
{
    stoppedAtHighByte = false;
    return tokenize<true>(cursor, end, text::Encoding::utf8, out, capacity, &stoppedAtHighByte);
}

} // namespace vellomar::gcode
