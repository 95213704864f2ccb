/*
 * Holds the printer and filament catalogs and derives speeds, profile names and hashes from their
 * records. Presets are looked up by id in tables built once, and SliceSettings turns a printer and
 * layer height into a base speed through lookup and sanitized, then scales and caps it. The
 * layer-height limits for the M5C appear both in the speed table and in the profile names, so the
 * two have to change together.
 */
#include "model/Presets.h"

#include <algorithm>
#include <cmath>

namespace vellomar {

const std::vector<PrinterPreset>& PrinterPreset::all()
{
    // Built on the first call, so the default members of PrintSettings can use it even while other
    // globals are being initialised. The entries are positional and follow the field order of
    // PrinterPreset.
    static const std::vector<PrinterPreset> catalog = {
        {"m5", "AnkerMake M5", "M5", 235, 235, 250, "AnkerMake M5 (0.4 mm nozzle)", 0.4, 500, 5000},
        {"m5c", "AnkerMake M5C", "M5C", 220, 220, 250, "AnkerMake M5C (0.4 mm nozzle)", 0.4, 500, 5000},
    };
    return catalog;
}

const PrinterPreset* PrinterPreset::find(std::string_view id)
{
    // The reference matters: a copy would leave the returned pointer dangling. Pointing into the
    // static catalog keeps it valid until program exit.
    const auto& catalog = all();
    auto it = std::find_if(catalog.begin(), catalog.end(), [&](const PrinterPreset& p) { return p.id == id; });
    return it == catalog.end() ? nullptr : &*it;
}

const std::vector<FilamentPreset>& FilamentPreset::all()
{
    // The profile names are the engine bundle's names character for character (" @ANKER").
    static const std::vector<FilamentPreset> catalog = {
        {"pla", "Generic PLA", "Generic PLA @ANKER", 1.0, 1.24},
        {"pla-plus", "Generic PLA+", "Generic PLA+ @ANKER", 1.0, 1.24},
        {"petg", "Generic PETG", "Generic PETG @ANKER", 1.0, 1.27},
        {"abs", "Generic ABS", "Generic ABS @ANKER", 1.0, 1.04},
        {"tpu", "Generic TPU", "Generic TPU @ANKER", 0.5, 1.21},
    };
    return catalog;
}

const FilamentPreset* FilamentPreset::find(std::string_view id)
{
    const auto& catalog = all();
    auto it = std::find_if(catalog.begin(), catalog.end(), [&](const FilamentPreset& f) { return f.id == id; });
    return it == catalog.end() ? nullptr : &*it;
}

PrintSpeedBase PrintSpeedBase::lookup(const PrinterPreset& printer, double layerHeight)
{
    // Every id other than "m5c" gets this one row, whatever the layer height.
    if (printer.id != "m5c")
        return {250, 150, 250, 250, 150, 150, 150, 50};
    // Strict less-than tests, so a NaN layer height falls through to the last row.
    if (layerHeight < 0.18)
        return {200, 75, 250, 100, 50, 75, 75, 30};
    if (layerHeight < 0.28)
        return {250, 150, 250, 150, 150, 75, 75, 30};
    return {250, 150, 270, 100, 100, 75, 75, 20};
}

PrintSpeedBase PrintSpeedBase::sanitized() const
{
    // −0 passes the >= 0 test and is kept as it is.
    auto clean = [](double v) { return std::isfinite(v) && v >= 0 ? v : 0.0; };
    return {clean(perimeter),      clean(externalPerimeter), clean(infill),  clean(solidInfill),
            clean(topSolidInfill), clean(smallPerimeter),    clean(gapFill), clean(bridge)};
}

double SliceSettings::perimeterSpeed() const
{
    const double perimeter = PrintSpeedBase::lookup(printer, layerHeight).sanitized().perimeter;
    // sanitized() has already turned NaN, infinite and negative bases into 0, so this sends all of
    // them to the printer's maximum. An M5C at 0.2 mm has base 250: scale 0.5 gives 125, and scale
    // 3 gives 750, capped to 500.
    if (!(std::isfinite(perimeter) && perimeter > 0))
        return printer.maxSpeed;
    const double scaled = perimeter * speedScale;
    // Needed before the cap, since std::min would let −infinity through.
    if (!std::isfinite(scaled))
        return printer.maxSpeed;
    return std::min(printer.maxSpeed, scaled);
}

std::string SliceSettings::printProfile(const PrinterPreset& printer, double layerHeight)
{
    // The M5C profiles split at 0.18 / 0.28 mm, the M5 profiles at 0.13 / 0.26 mm. NaN takes the last row.
    if (printer.id == "m5c") {
        // These limits match the M5C rows in PrintSpeedBase::lookup. A height exactly on a limit
        // belongs to the coarser profile: 0.18 gives Normal and 0.28 gives Fast.
        if (layerHeight < 0.18)
            return "Precision - M5C (0.4 mm nozzle) @ANKER";
        if (layerHeight < 0.28)
            return "Normal - M5C (0.4 mm nozzle) @ANKER";
        return "Fast - M5C (0.4 mm nozzle) @ANKER";
    }
    if (layerHeight < 0.13)
        return "0.10 mm HIGHDETAIL (0.4 mm nozzle) @ANKER";
    if (layerHeight < 0.26)
        return "0.20 mm NORMAL (0.4 mm nozzle) @ANKER";
    return "0.30 mm SUPERDRAFT (0.4 mm nozzle) @ANKER";
}

} // namespace vellomar

namespace {

template <class T> void combine(std::size_t& seed, const T& value)
{
    // The old seed is mixed in shifted, so the result depends on the order of the fields as well
    // as their values.
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

} // namespace

// Hashes the fields that the defaulted operator== compares, so equal presets get equal hashes. A
// field left out would only add collisions, but hashing one that equality ignores would break
// unordered containers.
std::size_t std::hash<vellomar::PrinterPreset>::operator()(const vellomar::PrinterPreset& p) const noexcept
{
    std::size_t seed = 0;
    combine(seed, p.id);
    combine(seed, p.name);
    combine(seed, p.shortName);
    combine(seed, p.buildWidth);
    combine(seed, p.buildDepth);
    combine(seed, p.buildHeight);
    combine(seed, p.profileName);
    combine(seed, p.nozzle);
    combine(seed, p.maxSpeed);
    combine(seed, p.maxAcceleration);
    return seed;
}

std::size_t std::hash<vellomar::FilamentPreset>::operator()(const vellomar::FilamentPreset& f) const noexcept
{
    std::size_t seed = 0;
    combine(seed, f.id);
    combine(seed, f.name);
    combine(seed, f.profileName);
    combine(seed, f.defaultSpeedScale);
    combine(seed, f.density);
    return seed;
}
