/*
 * Holds writeFixed5 to the very text that printf gives for "%.5f". Each test passes a double
 * through fixed5 and printf5 and compares the strings, over picked special values, exact ties and
 * seeded random numbers.
 */
#include "package/FixedFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace vellomar {
namespace {

std::string fixed5(double value)
{
    // The string takes its extent from the result of writeFixed5, so no closing NUL is needed.
    char text[FixedFormat::maxFixed5Length];
    return std::string(text, FixedFormat::writeFixed5(text, value));
}

std::string printf5(double value)
{
    // The largest double has 309 digits before the point; with sign, point, five decimals and NUL
    // that makes 317.
    char text[400];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}

TEST(FixedFormat, SpecialValuesMatchPrintf)
{
    // 0.015625 and 0.046875 are exact ties: to even, they become 0.01562 and 0.04688. Comparing
    // text also covers NaN and the sign of -0.0, which comparing doubles would not.
    const double cases[] = {0.0,
                            -0.0,
                            -1e-7,
                            4e-6,
                            5e-6,
                            6e-6,
                            0.015625,
                            0.046875,
                            -0.015625,
                            99999.999995,
                            999999999.999995,
                            1e9,
                            -1e9 + 1e-5,
                            123456789012.5,
                            1e300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (double value : cases)
        EXPECT_EQ(fixed5(value), printf5(value)) << value;
}

// Exact binary ties: k / 64 · 10^-5 · 3125 = k / 64 lands exactly on a half at the fifth decimal
// for odd k, where printf rounds to even.
TEST(FixedFormat, ExactTiesRoundToEvenAsPrintfDoes)
{
    for (int k = -2000; k <= 2000; ++k) {
        // The added thousands vary the whole part and keep the tie, since the sum is still an
        // exact multiple of 1/64.
        const double value = k / 64.0 + (k % 7) * 1000.0;
        ASSERT_EQ(fixed5(value), printf5(value)) << value;
    }
}

TEST(FixedFormat, RandomPlateCoordinatesMatchPrintf)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coordinate(-400, 400);
    std::uniform_real_distribution<double> exponent(-8, 12);
    for (int i = 0; i < 200000; ++i) {
        const double widened = static_cast<float>(coordinate(random));
        ASSERT_EQ(fixed5(widened), printf5(widened)) << widened;
        const double sum = 117.5 + widened;
        ASSERT_EQ(fixed5(sum), printf5(sum)) << sum;
        // Spans magnitudes from 10^-8, which rounds to zero, up to 10^12, with alternating signs.
        const double any = (i % 2 ? -1 : 1) * std::pow(10.0, exponent(random));
        ASSERT_EQ(fixed5(any), printf5(any)) << any;
    }
}

} // namespace
} // namespace vellomar
