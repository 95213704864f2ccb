#include "model/EngineInterface.h"
#include "model/Presets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vellomar {
namespace {

// The settings file lists exactly the catalog: each filament's profile once, each printer model
// with its nozzle, in the bytes the engine location code writes and compares.
TEST(EngineInterface, ListsTheCatalogInItsFixedBytes)
{
    std::string expected = "[filaments]\n";
    for (const FilamentPreset& filament : FilamentPreset::all())
        expected += filament.profileName + " = 1\n";
    expected += "\n[vendor:Anker]\n";
    for (const PrinterPreset& printer : PrinterPreset::all()) {
        char nozzle[16];
        std::snprintf(nozzle, sizeof nozzle, "%g", printer.nozzle);
        expected += "model:" + printer.shortName + " = " + nozzle + "\n";
    }
    EXPECT_EQ(engineSettingsText, expected);
    EXPECT_EQ(engineSettingsText.size(), 176u);
}

} // namespace
} // namespace vellomar
