#pragma once
// The engine's command line for one slice.

#include "model/Presets.h"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vellomar {

// The 39 arguments (the executable itself not included): export `package` as G-code to `gcode`
// with the profiles in `dataDirectory`, the named printer, print and filament profiles, objects
// where the package puts them, speeds capped at printer.maxSpeed, max(1, threads) threads, a 5 mm
// brim or none, and every acceleration set to min(printer.maxAcceleration, max(500, acceleration)).
// Numbers are written as printf "%.0f" in the C locale.
QStringList engineArguments(const std::filesystem::path& gcode, const std::filesystem::path& dataDirectory,
                            const PrinterPreset& printer, const std::string& printProfile,
                            const FilamentPreset& filament, std::int64_t threads, bool brim, double acceleration,
                            const std::filesystem::path& package);

} // namespace vellomar
