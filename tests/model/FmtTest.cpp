/*
 * Pins the exact text that the Fmt functions return for lengths, durations, plain decimals and
 * money. Most tests walk a table of inputs and expected strings, so a new case is one more row.
 * The tests share no state and can run in any order.
 */
#include "model/Fmt.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>

using namespace vellomar;

TEST(Fmt, MillimetresWithPointWhateverTheLocale)
{
    // The 1e21 row is beyond any 64-bit integer, and the 20-decimal row shows the binary value
    // nearest 0.1, so digits must not be capped.
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {12.345, 1, "12.3 mm"},
        {0, 2, "0.00 mm"},
        {235, 0, "235 mm"},
        {2.5, 0, "2 mm"}, // printf rounds to even
        {-1.25, 1, "-1.2 mm"},
        {1e21, 0, "1000000000000000000000 mm"},
        {0.1, 20, "0.10000000000000000555 mm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt::mm(c.value, c.decimals), c.expected);
}

TEST(Fmt, DurationForms)
{
    // Only values below one second, zero included, use milliseconds. Rounding comes before the
    // split into units: 59.6 becomes 60 and so "1m 00s". From an hour up, leftover seconds are
    // dropped, not rounded: 7199 stays "1h 59m".
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0.25, "250 ms"}, {0, "0 ms"},      {1, "1s"},        {2.5, "3s"}, // half away from zero
        {42, "42s"},      {59.4, "59s"},    {59.6, "1m 00s"}, {427, "7m 07s"},      {3599, "59m 59s"},
        {3600, "1h 00m"}, {7199, "1h 59m"}, {7530, "2h 05m"}, {360000, "100h 00m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt::duration(c.seconds), c.expected) << c.seconds;
}

TEST(Fmt, WholeSecondsForms)
{
    // Unlike duration, there is no millisecond form, so 0.4 gives "0s". Hours never roll over into
    // days.
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {45, "45s"},        {0.4, "0s"},      {2.5, "3s"},        {59.5, "1m 00s"},    {3599.4, "59m 59s"},
        {3599.5, "1h 00m"}, {3907, "1h 05m"}, {86400, "24h 00m"}, {176400, "49h 00m"}, {-5, "-5s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt::wholeSeconds(c.seconds), c.expected) << c.seconds;
}

TEST(Fmt, FixedDecimalsAsPrintfInTheCLocale)
{
    // A negative count of decimals acts as zero, so 1.5 with -3 gives "2". Negative zero keeps its
    // sign.
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {12.345, 1, "12.3"},
        {0.125, 2, "0.12"},
        {-0.0, 2, "-0.00"},
        {2.5, 0, "2"},
        {1e21, 1, "1000000000000000000000.0"},
        {1.5, -3, "2"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "nan"},
        {std::numeric_limits<double>::infinity(), 3, "inf"},
        {-std::numeric_limits<double>::infinity(), 0, "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt::fixed(c.value, c.decimals), c.expected) << c.value << " " << c.decimals;
}

TEST(Fmt, DurationOfUnusableValuesIsPlainText)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double seconds : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        EXPECT_EQ(Fmt::duration(seconds), "—") << seconds;
        EXPECT_EQ(Fmt::wholeSeconds(seconds), "—") << seconds;
    }
    // 3.6e22 seconds is 1e19 hours, too large for a signed 64-bit integer, so the minutes are left
    // out.
    EXPECT_EQ(Fmt::wholeSeconds(-3.6e22), "-10000000000000000000h");
    EXPECT_EQ(Fmt::duration(3.6e22), "10000000000000000000h");
    EXPECT_EQ(Fmt::duration(9.2e18), "2555555555555555h 33m"); // just inside the 64-bit range
}

TEST(Fmt, CurrencyWithoutLocaleCurrencyIsTwoDecimals)
{
    // NaN and infinity are shown as a zero amount, not as text.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {1234.5, "1234.50"},
        {-3.456, "-3.46"},
        {std::numeric_limits<double>::quiet_NaN(), "0.00"},
        {std::numeric_limits<double>::infinity(), "0.00"},
    };
    for (const char* locale : {"C", "POSIX", "no_SUCH.locale"})
        for (const auto& c : cases)
            EXPECT_EQ(Fmt::currency(c.value, locale), c.expected) << locale;
}

TEST(Fmt, CurrencyFollowsTheLocale)
{
    // newlocale returns null if the locale is not installed, which stops the test here with a
    // clear message. The handle is only a probe, so it is freed at once; currency takes the locale
    // by name.
    locale_t us = newlocale(LC_MONETARY_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(us, static_cast<locale_t>(nullptr)) << "the test packages install en_US.UTF-8";
    freelocale(us);
    EXPECT_EQ(Fmt::currency(1234.5, "en_US.UTF-8"), "$1,234.50");
    EXPECT_EQ(Fmt::currency(std::numeric_limits<double>::quiet_NaN(), "en_US.UTF-8"), "$0.00");
}
