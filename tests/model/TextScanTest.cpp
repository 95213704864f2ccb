/*
 * Checks how text is split into lines, validated as UTF-8, trimmed and turned into numbers. The
 * expected results are mostly written out by hand, but the block scanner is held to findLineEnd
 * and parseFloat to strtof, so those references are worked out while the test runs. One test
 * switches the numeric locale of the whole process and puts it back at its end, as strtof in
 * another test reads it too.
 */
#include "model/TextScan.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace vellomar::text;

namespace {

// The encoding is detected from the same text that is split, so the bytes of a case also decide
// which breaks count in it. Each view is copied into a string of its own.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> out;
    forEachLine(text, detectEncoding(text), [&](std::string_view line) { out.emplace_back(line); });
    return out;
}

} // namespace

TEST(TextScan, SplitsAtEveryMandatoryBreak)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V expected;
    };
    // A break at the end closes its line and opens no further one: "a\r\nb\r\n" gives two lines
    // and "\n" one empty line, while empty text gives none. CR LF is one break but CR CR is two,
    // hence the empty line between a and b. The literals are cut after the hex escapes because a
    // following b or c would be read as another hex digit.
    const Case cases[] = {
        {"a\nb", V{"a", "b"}},
        {"a\r\nb\r\n", V{"a", "b"}},
        {"a\rb", V{"a", "b"}},
        {"a\r\rb", V{"a", "", "b"}},
        {"a\vb\fc", V{"a", "b", "c"}},
        {"a\xC2\x85"
         "b",
         V{"a", "b"}},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         V{"a", "b", "c"}},
        {"\n", V{""}},
        {"", V{}},
        {"a long line with no break at all, long enough for the wide scan",
         V{"a long line with no break at all, long enough for the wide scan"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(c.text), c.expected) << c.text;
}

TEST(TextScan, SingleByteTextKeepsHighBytesAsCharacters)
{
    // 0xE9 alone is not UTF-8, so the text is single-byte and 0x85 is not a break there.
    std::string text = "caf\xE9\x85x\nnext";
    // In UTF-8, 0xE9 opens a three-byte sequence; 0x85 could be its second byte, but x cannot be
    // its third.
    EXPECT_EQ(detectEncoding(text), Encoding::singleByte);
    EXPECT_EQ(lines(text), (std::vector<std::string>{"caf\xE9\x85x", "next"}));
}

TEST(TextScan, ValidatesUtf8)
{
    EXPECT_TRUE(isValidUtf8("plain ascii text that is longer than sixteen bytes"));
    EXPECT_TRUE(isValidUtf8("\xE2\x80\x9C"
                            "quoted"
                            "\xE2\x80\x9D \xF0\x9F\x99\x82"));
    // The length is given because a string built from the literal alone would end at the NUL: 3 +
    // 1 + 6 = 10 bytes.
    EXPECT_TRUE(isValidUtf8(std::string("nul\0inside", 10)));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(isValidUtf8("abc\xE2\x80"));      // truncated
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80")); // past U+10FFFF
    // Long ASCII runs are checked in blocks: a bad byte anywhere among them still counts.
    const std::string ascii(200, 'a');
    EXPECT_TRUE(isValidUtf8(ascii));
    // 63 and 64 lie on either side of a multiple of 64, 127 is just before the next one, and 199
    // is the last byte, among the 8 left over after three runs of 64.
    for (std::size_t at : {0u, 63u, 64u, 70u, 127u, 199u}) {
        std::string bad = ascii;
        bad[at] = '\xFF';
        EXPECT_FALSE(isValidUtf8(bad)) << at;
        std::string good = ascii;
        // Two bytes take the place of one, so at 63 the sequence itself straddles the multiple of
        // 64.
        good.replace(at, 1, "\xC3\xA9");
        EXPECT_TRUE(isValidUtf8(good)) << at;
    }
}

// The block scanner finds every line end findLineEnd finds, in both encodings, wherever the breaks
// fall against its 64-byte blocks (including CR LF and multi-byte breaks split across two blocks),
// and notices every byte above 0x7F it passes.
TEST(TextScan, LineScannerAgreesWithFindLineEnd)
{
    // The last two pieces are the beginnings of multi-byte breaks without their final byte, which
    // must not be taken for breaks. A "\r" that happens to be followed by "\n" makes one more CR
    // LF.
    const std::string pieces[] = {
        "G1 X1",           "\n", "\r\n",     "\r", "\v",   "\f",      "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
        ";TYPE:Perimeter", "  ", "\xC3\xA9", "x",  "\xC2", "\xE2\x80"};
    // A fixed start value gives the same texts on each run, so a reported round can be repeated.
    // The unsigned arithmetic wraps at 2^32 by definition.
    std::uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        while (text.size() < 400) {
            state = state * 1664525u + 1013904223u;
            // The lowest bits of such a generator repeat after a few steps, so they are shifted
            // out before the piece is picked.
            text += pieces[(state >> 8) % std::size(pieces)];
        }
        for (Encoding encoding : {Encoding::utf8, Encoding::singleByte}) {
            const char* const end = text.data() + text.size();
            // One scanner serves the whole text while p only moves forward, so anything it carries
            // from one call to the next is tested too.
            LineScanner scanner(end, encoding);
            bool high = false;
            for (const char* p = text.data(); p < end;) {
                const char *expectedNext, *next;
                const char* expectedEnd = findLineEnd(p, end, encoding, &expectedNext);
                ASSERT_EQ(scanner.find(p, &next), expectedEnd) << "round " << round << " at " << (p - text.data());
                ASSERT_EQ(next, expectedNext);
                // Runs up to next, not to the line's end, so that the high bytes of a break such
                // as C2 85 count as passed.
                for (const char* q = p; q < next; ++q)
                    high |= static_cast<unsigned char>(*q) >= 0x80;
                // Checked in one direction only: the scanner may report a high byte that lies
                // ahead of next, but must not miss one behind it.
                EXPECT_TRUE(!high || scanner.sawHighByte());
                p = next;
            }
        }
    }
}

TEST(TextScan, TrimsTabsAndSpaceSeparators)
{
    EXPECT_EQ(trimSpaces("\t  vertex 1 2 3 \t", Encoding::utf8), "vertex 1 2 3");
    // U+00A0, U+2003 and U+3000 are space separators of two and three bytes, so trimming has to
    // remove whole sequences at both ends.
    EXPECT_EQ(trimSpaces("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80", Encoding::utf8), "x");
    EXPECT_EQ(trimSpaces("\xE2\x80\x8Bx", Encoding::utf8), "\xE2\x80\x8Bx"); // zero-width space is not Zs
    EXPECT_EQ(trimSpaces("\xC2\xA0x", Encoding::singleByte), "\xC2\xA0x");
    EXPECT_EQ(trimSpaces(" \t ", Encoding::utf8), "");
}

TEST(TextScan, FloatsMatchCLocaleStrtofOnTheWholePiece)
{
    // Besides plain decimals these cover hex floats, infinities, NaN and leading spaces. 1e40 is
    // too large for a float and 1e-50 too small, yet both must be accepted with the value strtof
    // gives.
    const char* pieces[] = {"1",
                            "-2.5",
                            "+3",
                            "1e3",
                            "1E-3",
                            ".5",
                            "5.",
                            "0x1p3",
                            "-0x1.8p1",
                            "inf",
                            "-INF",
                            "infinity",
                            "nan",
                            "NaN",
                            "1e40",
                            "1e-50",
                            "  7",
                            "0.1",
                            "3.4028235e38",
                            "1.17549435e-38",
                            "123456789012345678901234567890",
                            "00012"};
    for (const char* piece : pieces) {
        char* stop;
        float expected = std::strtof(piece, &stop);
        // Guards the table itself: if strtof stopped early, the expected value would belong to a
        // prefix only.
        ASSERT_EQ(*stop, '\0') << piece;
        float value = -1;
        ASSERT_TRUE(parseFloat(piece, value)) << piece;
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(value)) << piece;
        else
            EXPECT_EQ(value, expected) << piece;
    }
    // strtof would read a prefix of several of these, such as 1 from "1e" or inf from "infinit";
    // here the whole piece must be a number. Leading spaces pass above, but a trailing one does
    // not.
    const char* rejected[] = {"", "1.5x", "1e", "--1", "1 ", "infinit", "0x", ".", "e5", "1,5"};
    for (const char* piece : rejected) {
        float value;
        EXPECT_FALSE(parseFloat(piece, value)) << piece;
    }
    float value;
    // The explicit length makes the NUL part of the piece, so it is refused like other trailing
    // characters.
    EXPECT_FALSE(parseFloat(std::string_view("1\0", 2), value));
}

TEST(TextScan, NumbersIgnoreTheProcessLocale)
{
    // A decimal-comma locale for the whole process: strtod itself now reads "1,25", ours must not.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Leaving here needs no clean-up, as a failed setlocale changes nothing.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the test packages install de_DE.UTF-8";
    EXPECT_EQ(std::strtod("1,25", nullptr), 1.25);
    double value = 0;
    EXPECT_TRUE(parseDouble("+1.25", value));
    EXPECT_EQ(value, 1.25);
    EXPECT_FALSE(parseDouble("1,25", value));
    float single = 0;
    EXPECT_TRUE(parseFloat("2.5", single));
    EXPECT_EQ(single, 2.5f);
    // The checks after the switch are EXPECTs, which carry on after a failure, so the old locale
    // is restored even then.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(TextScan, Integers)
{
    std::int64_t v;
    EXPECT_TRUE(parseInt64("-3", v));
    EXPECT_EQ(v, -3);
    EXPECT_TRUE(parseInt64("+12", v));
    EXPECT_EQ(v, 12);
    // The negative range reaches one further than the positive: -2^63 fits, while 2^63 below must
    // be refused.
    EXPECT_TRUE(parseInt64("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_FALSE(parseInt64("9223372036854775808", v));
    EXPECT_FALSE(parseInt64("-", v));
    EXPECT_FALSE(parseInt64("1.0", v));
    std::uint32_t u;
    EXPECT_TRUE(parseUInt32("+4294967295", u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_FALSE(parseUInt32("4294967296", u));
    // A minus sign is refused rather than wrapped round to a large value, as strtoul would do.
    EXPECT_FALSE(parseUInt32("-1", u));
    EXPECT_FALSE(parseUInt32("", u));
}
