#pragma once
// What the application and the engine wrapper must agree on, in one place for both programs: the
// settings file of the engine's profile data directory and the acceleration options of the
// engine's command line.

#include <array>
#include <string_view>

namespace vellomar {

// The settings file ("PrusaSlicer.ini", 176 bytes) of the engine's profile data directory: it
// installs the AnkerMake vendor bundle with both printer models and lists the catalog's filaments,
// so the engine resolves every printer, print and filament profile the application names.
inline constexpr std::string_view engineSettingsText = "[filaments]\n"
                                                       "Generic PLA @ANKER = 1\n"
                                                       "Generic PLA+ @ANKER = 1\n"
                                                       "Generic PETG @ANKER = 1\n"
                                                       "Generic ABS @ANKER = 1\n"
                                                       "Generic TPU @ANKER = 1\n"
                                                       "\n"
                                                       "[vendor:Anker]\n"
                                                       "model:M5 = 0.4\n"
                                                       "model:M5C = 0.4\n";

// The nine acceleration options (without their leading "--"), all given the plate's one maximum
// acceleration; the wrapper maps each onto the core key of the same name with '_' for '-'.
inline constexpr std::array<std::string_view, 9> engineAccelerationOptions = {
    "default-acceleration", "perimeter-acceleration",    "external-perimeter-acceleration",
    "infill-acceleration",  "solid-infill-acceleration", "top-solid-infill-acceleration",
    "bridge-acceleration",  "first-layer-acceleration",  "travel-acceleration",
};

} // namespace vellomar
