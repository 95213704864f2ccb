#pragma once
// The settings file ("PrusaSlicer.ini", 176 bytes) of the engine's profile data directory: it
// installs the AnkerMake vendor bundle with both printer models and lists the catalog's filaments,
// so the engine resolves every printer, print and filament profile the application names.

#include <string_view>

namespace vellomar {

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

} // namespace vellomar
