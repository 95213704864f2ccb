#include "gcode/GCodeDocument.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace vellomar;

namespace {

GCodeDocument withEstimate(std::optional<double> seconds)
{
    GCodeDocument document;
    document.estimatedSeconds = seconds;
    return document;
}

GCodeDocument withFilament(std::optional<double> millimetres, std::optional<double> grams)
{
    GCodeDocument document;
    document.filamentMM = millimetres;
    document.filamentGrams = grams;
    return document;
}

} // namespace

TEST(ExtrusionKind, RawValuesRoundTripInListedOrder)
{
    const auto& kinds = allExtrusionKinds();
    for (std::uint8_t raw = 0; raw < 9; ++raw) {
        EXPECT_EQ(rawValue(kinds[raw]), raw);
        ASSERT_TRUE(extrusionKindFromRaw(raw).has_value());
        EXPECT_EQ(*extrusionKindFromRaw(raw), kinds[raw]);
    }
    EXPECT_EQ(kinds.front(), ExtrusionKind::perimeter);
    EXPECT_EQ(kinds.back(), ExtrusionKind::travel);
    EXPECT_FALSE(extrusionKindFromRaw(9).has_value());
    EXPECT_FALSE(extrusionKindFromRaw(255).has_value());
}

// Every kind has its own colour, each component the 32-bit float of a value with two decimals in
// 0…1, so the preview, the legend and the plate view all draw the same, exactly representable colour.
TEST(ExtrusionKind, ColoursAreDistinctTwoDecimalValuesInThirtyTwoBits)
{
    const auto& kinds = allExtrusionKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Vec3f colour = rgb(kinds[i]);
        for (float component : {colour.x, colour.y, colour.z}) {
            EXPECT_GE(component, 0.0f);
            EXPECT_LE(component, 1.0f);
            EXPECT_EQ(component, static_cast<float>(std::round(static_cast<double>(component) * 100) / 100))
                << int(rawValue(kinds[i]));
        }
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(rgb(kinds[j]), colour) << int(rawValue(kinds[i])) << " and " << int(rawValue(kinds[j]));
    }
}

// The time text is Fmt::wholeSeconds of the estimate (its forms are tested there); without an
// estimate, or with one that is not a number, there is none.
TEST(GCodeDocument, TimeTextIsTheWholeSecondsOfTheEstimate)
{
    EXPECT_EQ(withEstimate(427).formattedTime(), std::optional<std::string>("7m 07s"));
    EXPECT_EQ(withEstimate(0.4).formattedTime(), std::optional<std::string>("0s"));
    EXPECT_EQ(withEstimate(86400).formattedTime(), std::optional<std::string>("24h 00m"));
    EXPECT_FALSE(withEstimate(std::nullopt).formattedTime().has_value());
    EXPECT_FALSE(withEstimate(NAN).formattedTime().has_value());
}

TEST(GCodeDocument, WeighsFromGramsOrFromLengthAndDensity)
{
    // Grams win whatever the density.
    EXPECT_EQ(withFilament(4100, 12.34).filamentMass(0), 12.34);
    EXPECT_EQ(withFilament(4100, 12.34).formattedFilament(1.24), "≈ 12.3 g · 4.1 m");
    // From the length: 1.24 × 1000 mm × 2.405281875404685 mm² ÷ 1000.
    auto mass = withFilament(1000, std::nullopt).filamentMass(1.24);
    ASSERT_TRUE(mass.has_value());
    EXPECT_NEAR(*mass, 1.24 * 2405.281875404685 / 1000, 1e-12);
    EXPECT_NEAR(*mass, 2.983, 0.0005);
    EXPECT_EQ(withFilament(1000, std::nullopt).formattedFilament(1.24), "≈ 3.0 g · 1.0 m");
    // Zero grams count as missing.
    EXPECT_EQ(withFilament(1000, 0).filamentMass(1.24), mass);
    // Only grams: no length part.
    EXPECT_EQ(withFilament(std::nullopt, 5).formattedFilament(1.24), "≈ 5.0 g");
    EXPECT_EQ(withFilament(INFINITY, 5).formattedFilament(1.24), "≈ 5.0 g");
}

TEST(GCodeDocument, NoWeightWithoutUsableFigures)
{
    struct Case {
        std::optional<double> millimetres, grams;
        double density;
    };
    const Case cases[] = {
        {1000, std::nullopt, 0}, {1000, std::nullopt, -1},           {1000, std::nullopt, NAN},
        {1000, 0, INFINITY},     {std::nullopt, std::nullopt, 1.24}, {0, -3, 1.24},
        {NAN, NAN, 1.24},        {-5, std::nullopt, 1.24},
    };
    for (const Case& c : cases) {
        GCodeDocument document = withFilament(c.millimetres, c.grams);
        EXPECT_FALSE(document.filamentMass(c.density).has_value()) << c.density;
        EXPECT_FALSE(document.formattedFilament(c.density).has_value()) << c.density;
    }
}
