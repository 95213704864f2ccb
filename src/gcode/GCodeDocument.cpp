/*
 * Turns raw kind values and print statistics into what a preview can show: a checked kind, a
 * colour, a duration and a filament text. filamentMass() and formattedFilament() both rely on
 * weight(), so the number and the text come from the same source. The document is only read, and
 * results are worked out anew on each call.
 */
#include "gcode/GCodeDocument.h"

#include "model/Fmt.h"

#include <cmath>

namespace vellomar {

namespace {

// Cross-section of 1.75 mm filament in mm²: π × 0.875².
constexpr double kFilamentSectionMM2 = 2.405281875404685;

// Zero, negative, infinite and NaN figures are treated like absent ones, which lets weight() move
// on to its next source.
bool usable(const std::optional<double>& value) { return value && std::isfinite(*value) && *value > 0; }

std::optional<double> weight(const GCodeDocument& document, double density)
{
    if (usable(document.filamentGrams))
        return *document.filamentGrams;
    // Length times section gives mm³, and dividing by 1000 gives cm³: 1000 mm is about 2.405 cm³,
    // which at 1.24 g/cm³ weighs about 2.98 g.
    if (usable(document.filamentMM) && std::isfinite(density) && density > 0)
        return density * (*document.filamentMM * kFilamentSectionMM2) / 1000;
    return std::nullopt;
}

} // namespace

std::optional<ExtrusionKind> extrusionKindFromRaw(std::uint8_t raw)
{
    // Relies on travel being the last enumerator: 8 passes, 9 gives nothing. A kind added after it
    // would be refused here.
    if (raw > rawValue(ExtrusionKind::travel))
        return std::nullopt;
    return static_cast<ExtrusionKind>(raw);
}

Vec3f rgb(ExtrusionKind kind)
{
    switch (kind) {
    case ExtrusionKind::perimeter:
        return {1.00f, 0.42f, 0.19f};
    case ExtrusionKind::externalPerimeter:
        return {1.00f, 0.62f, 0.22f};
    case ExtrusionKind::solidInfill:
        return {1.00f, 0.82f, 0.44f};
    case ExtrusionKind::infill:
        return {0.32f, 0.66f, 1.00f};
    case ExtrusionKind::support:
        return {0.72f, 0.48f, 1.00f};
    case ExtrusionKind::bridge:
        return {0.36f, 0.94f, 0.78f};
    case ExtrusionKind::skirt:
        return {0.56f, 0.60f, 0.66f};
    case ExtrusionKind::other:
        return {0.78f, 0.80f, 0.84f};
    case ExtrusionKind::travel:
        return {0.24f, 0.27f, 0.33f};
    }
    return {0.78f, 0.80f, 0.84f}; // unreachable for valid kinds
}

const std::array<ExtrusionKind, 9>& allExtrusionKinds()
{
    // Kept in step with the enum by hand: the kind at index i has raw value i.
    static constexpr std::array<ExtrusionKind, 9> kinds = {
        ExtrusionKind::perimeter,   ExtrusionKind::externalPerimeter,
        ExtrusionKind::solidInfill, ExtrusionKind::infill,
        ExtrusionKind::support,     ExtrusionKind::bridge,
        ExtrusionKind::skirt,       ExtrusionKind::other,
        ExtrusionKind::travel,
    };
    return kinds;
}

std::optional<std::string> GCodeDocument::formattedTime() const
{
    if (!estimatedSeconds || std::isnan(*estimatedSeconds))
        return std::nullopt;
    return Fmt::wholeSeconds(*estimatedSeconds);
}

std::optional<double> GCodeDocument::filamentMass(double density) const { return weight(*this, density); }

std::optional<std::string> GCodeDocument::formattedFilament(double density) const
{
    std::optional<double> grams = weight(*this, density);
    if (!grams)
        return std::nullopt;
    std::string text = "≈ " + Fmt::fixed(*grams, 1) + " g";
    // The length is added even when the weight came from filamentGrams; 4100 mm reads as "4.1 m".
    if (filamentMM && std::isfinite(*filamentMM))
        text += " · " + Fmt::fixed(*filamentMM / 1000, 1) + " m";
    return text;
}

} // namespace vellomar
