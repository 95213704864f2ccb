#pragma once
// The parsed toolpath preview: layers of line segments tagged with their feature kind, the extent of
// the extrusions and the print statistics the engine wrote. Plain values, copied freely.

#include "model/Vector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellomar {

// The feature a segment belongs to. The raw values are stable; allExtrusionKinds() lists them in
// raw-value order.
enum class ExtrusionKind : std::uint8_t {
    perimeter = 0,
    externalPerimeter,
    solidInfill,
    infill,
    support,
    bridge,
    skirt,
    other,
    travel,
};

// The kind with this raw value (0–8), or nothing.
std::optional<ExtrusionKind> extrusionKindFromRaw(std::uint8_t raw);
// The kind's display colour, components in 0–1.
Vec3f rgb(ExtrusionKind kind);
const std::array<ExtrusionKind, 9>& allExtrusionKinds();
inline std::uint8_t rawValue(ExtrusionKind kind) { return static_cast<std::uint8_t>(kind); }

// One straight piece of toolpath. Points are in the display frame: x = X − bedWidth/2,
// y = Z (height), z = bedDepth/2 − Y, millimetres, with the bed centre at the origin.
struct GCodeSegment {
    Vec3f a, b;
    ExtrusionKind kind = ExtrusionKind::other;
    friend bool operator==(const GCodeSegment&, const GCodeSegment&) = default;
};

// One layer of the preview. It always holds at least one segment, and its index is its position
// in GCodeDocument::layers.
struct GCodeLayer {
    std::int64_t index = 0;
    float z = 0;                          // height of the layer's last move
    std::vector<GCodeSegment> extrusions; // extruding segments in file order
    std::vector<GCodeSegment> travel;     // non-extruding segments in file order, kind travel
    friend bool operator==(const GCodeLayer&, const GCodeLayer&) = default;
};

struct GCodeDocument {
    std::vector<GCodeLayer> layers;
    std::optional<double> estimatedSeconds; // greater than 0 when present
    std::optional<double> filamentMM;
    std::optional<double> filamentGrams;
    std::int64_t totalSegments = 0;    // segments over 0.02 mm, including those over the cap
    bool truncated = false;            // extrusion segments dropped by the per-layer cap, or layers by the layer cap
    double bedWidth = 0, bedDepth = 0; // the bed the display frame was computed for
    // Extent of all extrusion segments in the display frame's x–z plane (x first, z second); the
    // whole bed when nothing was extruded.
    struct Bounds {
        Vec2f min, max;
        friend bool operator==(const Bounds&, const Bounds&) = default;
    } bounds;

    // "45s", "7m 07s" or "1h 05m" from the estimate rounded to whole seconds (halves away from
    // zero); nothing without an estimate or when the estimate is not a number.
    std::optional<std::string> formattedTime() const;
    // Grams: filamentGrams when it is finite and positive, else from filamentMM (1.75 mm filament)
    // and the density in g/cm³ when both are finite and positive; else nothing.
    std::optional<double> filamentMass(double density) const;
    // "≈ 12.3 g · 4.1 m", or "≈ 12.3 g" without a usable length; nothing without a weight.
    std::optional<std::string> formattedFilament(double density) const;

    friend bool operator==(const GCodeDocument&, const GCodeDocument&) = default;
};

} // namespace vellomar
