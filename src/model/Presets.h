#pragma once
// The fixed printer and filament catalog, the plate-wide and per-slice settings records built from
// it, the per-feature base-speed table and the engine print-profile names.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar {

// One supported printer. Immutable catalog record; identity is `id` ("m5", "m5c").
struct PrinterPreset {
    std::string id;
    std::string name;
    std::string shortName;
    double buildWidth;       // mm along X
    double buildDepth;       // mm along Y
    double buildHeight;      // mm along Z
    std::string profileName; // printer profile name in the engine's profile bundle
    double nozzle;           // mm
    double maxSpeed;         // highest print speed ever requested, mm/s
    double maxAcceleration;  // highest acceleration offered to the user, mm/s²

    // The catalog in picker order; the first entry is the default printer.
    static const std::vector<PrinterPreset>& all();
    // The catalog entry with this id, or null.
    static const PrinterPreset* find(std::string_view id);

    friend bool operator==(const PrinterPreset&, const PrinterPreset&) = default;
};

// One supported filament. Immutable catalog record; identity is `id` (also the preferences key).
struct FilamentPreset {
    std::string id;
    std::string name;
    std::string profileName;  // filament profile name in the engine's profile bundle
    double defaultSpeedScale; // speed factor new objects get with this filament
    double density;           // g/cm³

    // The catalog in picker order; the first entry is the default filament.
    static const std::vector<FilamentPreset>& all();
    // The catalog entry with this id, or null.
    static const FilamentPreset* find(std::string_view id);

    friend bool operator==(const FilamentPreset&, const FilamentPreset&) = default;
};

// The plate-wide choices the store holds. Defaults: first printer, first filament, no brim, 2500 mm/s².
struct PrintSettings {
    PrinterPreset printer = PrinterPreset::all().front();
    FilamentPreset filament = FilamentPreset::all().front();
    bool brim = false;
    double acceleration = 2500; // mm/s²

    friend bool operator==(const PrintSettings&, const PrintSettings&) = default;
};

// The eight per-feature base speeds in mm/s, before an object's speed scale. The field order is
// the order in which the plate package lists the per-object speed keys.
struct PrintSpeedBase {
    double perimeter;
    double externalPerimeter;
    double infill;
    double solidInfill;
    double topSolidInfill;
    double smallPerimeter;
    double gapFill;
    double bridge;

    // The base speeds for a printer (recognised by id; only "m5c" has layer-height rows) and a
    // layer height in mm. A NaN layer height selects the M5C's last row.
    static PrintSpeedBase lookup(const PrinterPreset& printer, double layerHeight);
    // A copy in which every field that is not a finite number >= 0 is 0 (−0 stays −0).
    PrintSpeedBase sanitized() const;

    friend bool operator==(const PrintSpeedBase&, const PrintSpeedBase&) = default;
};

// The settings in force for one slice (or shown for the selection); built on demand.
struct SliceSettings {
    PrinterPreset printer;
    FilamentPreset filament;
    double layerHeight; // mm
    double infill;      // percent 0–100
    bool supports;
    bool brim;
    double acceleration; // mm/s²
    double speedScale;   // factor on the base speeds

    // The perimeter speed (mm/s) a slice with these settings requests: the scaled base perimeter
    // speed capped at printer.maxSpeed; printer.maxSpeed when the base or the product is unusable.
    double perimeterSpeed() const;
    // The engine print-profile name for a printer and a layer height (mm).
    static std::string printProfile(const PrinterPreset& printer, double layerHeight);

    friend bool operator==(const SliceSettings&, const SliceSettings&) = default;
};

} // namespace vellomar

// Hashes over every field in declaration order.
template <> struct std::hash<vellomar::PrinterPreset> {
    std::size_t operator()(const vellomar::PrinterPreset& preset) const noexcept;
};
template <> struct std::hash<vellomar::FilamentPreset> {
    std::size_t operator()(const vellomar::FilamentPreset& preset) const noexcept;
};
