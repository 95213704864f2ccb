/*
 * Checks how a typed price becomes a number, or nothing when the text is malformed or ambiguous.
 */
#include "model/PriceInput.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>

using namespace vellomar;

// With both marks present, the later one is the decimal mark. A single mark followed by three
// digits groups thousands ("12.345" is 12345); followed by at most two it is decimal.
TEST(PriceInput, AcceptedForms)
{
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"24.99", 24.99},
        {"24,99", 24.99},
        {"$ 24.99", 24.99},
        {"  24 €  ", 24},
        {"1.234,56", 1234.56},
        {"1,234.56", 1234.56},
        {"1,234", 1234},
        {"12.345", 12345},
        {"1 234,5", 1234.5},
        {"24.", 24},
        {"\n\t24.99\r\n", 24.99},
        {"24\u00A0€", 24},          // no-break space
        {"£1\u202F234,50", 1234.5}, // narrow no-break space groups thousands
        {"¥1000", 1000},
        {"1.234.567", 1234567},
        {"1,234,567.89", 1234567.89},
        {"0,5", 0.5},
        {"0.12", 0.12},
        {"007", 7},
        {"1234,5", 1234.5}, // a long first group is fine before a decimal mark
    };
    for (const auto& c : cases) {
        const std::optional<double> price = PriceInput::parse(c.text);
        ASSERT_TRUE(price.has_value()) << '|' << c.text << '|';
        // Exact comparison: the result must be the same double as the literal.
        EXPECT_EQ(*price, c.expected) << '|' << c.text << '|';
    }
}

TEST(PriceInput, RejectedForms)
{
    // "0,125" fits neither reading: three digits are too many for decimals, and a thousands group
    // cannot follow a lone 0. "1234,567" fails because its first group has four digits.
    const char* const cases[] = {
        "",
        "   ",
        "\n",
        "abc",
        "24.99 USD",
        ".99",
        "0.125",
        "1234.5678",
        "1.2.3",
        "12,34,56",
        "1..5",
        "-5",
        "\u22125",
        "+5",
        "$",
        ".",
        ",5",
        "5,,",
        "1,2345",
        "1234,567",
        "0,125",
        "\u0662\u0664", // Arabic-Indic 24
        "\uFF12\uFF14", // fullwidth 24
        "1,\u0662\u0663\u0664",
        "2\u00BD",
        "24 99e",
        "1e5",
        "inf",
        "nan",
        "24\xFF",
        "24\u0301",
    };
    for (const char* text : cases)
        EXPECT_FALSE(PriceInput::parse(text).has_value()) << '|' << text << '|';
}

TEST(PriceInput, NoUpperLimitOfItsOwn)
{
    // 400 nines exceed the largest double, about 1.8e308, so parsing succeeds with infinity.
    // Callers needing a finite price must check for it.
    const std::optional<double> huge = PriceInput::parse(std::string(400, '9'));
    ASSERT_TRUE(huge.has_value());
    EXPECT_TRUE(std::isinf(*huge));
}
