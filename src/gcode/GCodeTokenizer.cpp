#include "gcode/detail/GCodeTokenizer.h"

#include "gcode/GCodeStatistics.h"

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

// With readable, the caller knows that the 17 bytes from begin are readable (limit is not looked at).
template <bool readable = false>
[[gnu::always_inline]] inline bool readNumberInline(const char* begin, const char* end, const char* limit,
                                                    double& out) noexcept
{
    return parseShortDecimal<readable>(begin, end, limit, out) ||
           parsePlainDecimal<readable>(begin, limit, out) == end ||
           text::parseDouble(string_view(begin, static_cast<std::size_t>(end - begin)), out);
}

} // namespace

bool readNumber(const char* begin, const char* end, const char* limit, double& out) noexcept
{
    return readNumberInline(begin, end, limit, out);
}

namespace {

// Which value an axis letter sets (0–3 for X, Y, Z, E), or -1.
constexpr std::array<std::int8_t, 256> kAxisIndex = [] {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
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
    const int index = kAxisIndex[static_cast<unsigned char>(*word)];
    if (index < 0)
        return;
    double value;
    if (!readNumberInline<readable>(word + 1, wordEnd, limit, value))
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
    for (int block = 0; block < blocks; ++block) {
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

// Finds line ends as text::findLineEnd does, for lines that follow one another: the candidate
// bytes of 64 bytes at a time (those below 0x0E or above 0x7F, as one signed compare) are kept as
// a bit mask, so that most lines cost one bit scan instead of a scan of their bytes. The last 64
// bytes before end go the shared way.
class LineBreaks {
public:
    LineBreaks(const char* end, text::Encoding encoding)
        : end_(end)
        , encoding_(encoding)
    {
    }

    // The end of the line that starts at p; *next is where the following line starts.
    const char* find(const char* p, const char** next)
    {
        for (;;) {
            if (block_ == nullptr || p < block_ || p >= block_ + 64) {
                if (end_ - p < 64) {
                    // The shared scan does not report what it passes: any byte above 0x7F from
                    // here to the end counts (this line's or a later one's).
                    for (const char* q = p; q < end_; ++q)
                        sawHighByte_ |= static_cast<unsigned char>(*q) >= 0x80;
                    return text::findLineEnd(p, end_, encoding_, next);
                }
                load(p);
            }
            std::uint64_t candidates = candidates_ & (~0ull << (p - block_));
            if (candidates == 0) {
                p = block_ + 64;
                continue;
            }
            const char* q = block_ + __builtin_ctzll(candidates);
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
                if (encoding_ == text::Encoding::utf8 && end_ - q >= 2 && static_cast<unsigned char>(q[1]) == 0x85) {
                    *next = q + 2;
                    return q;
                }
                break;
            case 0xE2: // U+2028, U+2029
                if (encoding_ == text::Encoding::utf8 && end_ - q >= 3 && static_cast<unsigned char>(q[1]) == 0x80 &&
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

private:
    void load(const char* p)
    {
        block_ = p;
#if defined(__SSE2__)
        const __m128i limit = _mm_set1_epi8(0x0E);
        std::uint64_t mask = 0;
        for (int part = 0; part < 4; ++part) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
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

    const char* end_;
    text::Encoding encoding_;
    const char* block_ = nullptr;
    std::uint64_t candidates_ = 0;

public:
    // Set once find() has met a byte above 0x7F, in a line or as (part of) its break, or anywhere
    // in the last 64 bytes once it has reached them.
    bool sawHighByte_ = false;
};

} // namespace

bool isValidUtf8(string_view bytes) noexcept
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
#if defined(__SSE2__)
    while (end - p >= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
        p += 64;
    }
#endif
    // Everything before p is ASCII, so p starts a character and the rest decides.
    return text::isValidUtf8(string_view(p, static_cast<std::size_t>(end - p)));
}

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
                                             LineBreaks& breaks, LineRecord& record, bool& highByte)
{
    const char* const p = *cursor;
    const char* next;
    const char* lineEnd = breaks.find(p, &next);
    if constexpr (asciiOnly) {
        if (breaks.sawHighByte_) {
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
    LineBreaks breaks(end, encoding);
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
