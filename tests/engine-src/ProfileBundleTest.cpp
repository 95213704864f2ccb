/*
 * Checks the way from vendor profile text to the flat settings for the core. Text is parsed and
 * added to a bundle, resolve() folds a profile's parents into it, composeProfiles() lays printer,
 * print and filament over each other in that order, and applyOverrides() sets single values,
 * guided by the keys that parseSavedConfig() found in a saved configuration of the core. Short INI
 * texts serve as input, except in the catalog test, which reads bundle files from disk and
 * compares them with the application's presets. Refusals are expected as WrapperError.
 */
#include "ProfileBundle.h"

#include "CoreCapabilities.h"
#include "ProfileSelection.h"
#include "WrapperError.h"
#include "model/Presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quenlo {
namespace {

ProfileBundle bundleOf(const std::string& text)
{
    ProfileBundle bundle;
    bundle.add(parseIni(text));
    return bundle;
}

// A missing key gives a marker text instead of a null pointer, so it differs from an empty value
// and is readable in a failure message.
std::string valueOf(const FlatConfig& config, const std::string& key)
{
    const std::string* value = config.find(key);
    return value != nullptr ? *value : "<absent>";
}

struct FlattenCase {
    const char* label;
    const char* ini;
    const char* profile; // a print profile
    const char* key;
    const char* expected;
};

class InheritanceTable : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(InheritanceTable, resolvesTheKeyAsExpected)
{
    const FlattenCase& row = GetParam();
    const FlatConfig flat = bundleOf(row.ini).resolve(ProfileKind::print, row.profile);
    EXPECT_EQ(valueOf(flat, row.key), row.expected) << row.label;
    // Once the parents are folded in, inherits has done its work and must not remain among the
    // settings.
    EXPECT_EQ(flat.find("inherits"), nullptr) << row.label;
}

// Parents are applied from left to right and the profile's own keys last, wherever inherits stands
// in the section. With speed 1 in parent a, 2 in parent b and 3 in the profile the result is 3;
// without the own key it is 2, and a width that only a has survives. A semicolon splits inherits
// but not a value such as start_gcode, whose backslash and n also stay two characters.
INSTANTIATE_TEST_SUITE_P(
    Flattening, InheritanceTable,
    ::testing::Values(
        FlattenCase{"own key only", "[print:P]\nspeed = 10\n", "P", "speed", "10"},
        FlattenCase{"abstract parent supplies a key", "[print:*base*]\nspeed = 10\n[print:P]\ninherits = *base*\n", "P",
                    "speed", "10"},
        FlattenCase{"later parent overrides earlier",
                    "[print:*a*]\nspeed = 1\n[print:*b*]\nspeed = 2\n[print:P]\ninherits = *a*; *b*\n", "P", "speed",
                    "2"},
        FlattenCase{"earlier parent's other keys survive",
                    "[print:*a*]\nwidth = 7\nspeed = 1\n[print:*b*]\nspeed = 2\n[print:P]\ninherits = *a*;*b*\n", "P",
                    "width", "7"},
        FlattenCase{"own key overrides every parent",
                    "[print:*a*]\nspeed = 1\n[print:*b*]\nspeed = 2\n[print:P]\ninherits = *a*; *b*\nspeed = 3\n", "P",
                    "speed", "3"},
        FlattenCase{"grandparent through a concrete parent",
                    "[print:*root*]\nfan = 50\n[print:Mid]\ninherits = *root*\n[print:P]\ninherits = Mid\n", "P", "fan",
                    "50"},
        FlattenCase{"own key listed before inherits still wins",
                    "[print:*a*]\nspeed = 1\n[print:P]\nspeed = 9\ninherits = *a*\n", "P", "speed", "9"},
        FlattenCase{"value keeps semicolons and escapes", "[print:P]\nstart_gcode = G28 ; home\\nG1 Z5\n", "P",
                    "start_gcode", "G28 ; home\\nG1 Z5"},
        FlattenCase{"comments, CRLF and other types ignored",
                    "# note\r\n[vendor]\r\nspeed = 0\r\n[filament:P]\r\nspeed = 4\r\n; "
                    "c\r\n[print:P]\r\nspeed = 5\r\n",
                    "P", "speed", "5"}));

TEST(ProfileBundle, unknownAbstractMissingParentAndCycleAreClearErrors)
{
    // Building a bundle with a missing parent and a loop raises nothing; the fault is reported
    // when a profile that runs into it is resolved.
    const ProfileBundle bundle = bundleOf("[print:*base*]\na = 1\n[print:Orphan]\ninherits = *gone*\n"
                                          "[print:Loop1]\ninherits = Loop2\n[print:Loop2]\ninherits = Loop1\n");
    // A name in asterisks serves as a parent but cannot be asked for, and gets the same message as
    // an unknown one. Loop1 leads to Loop2 and back, and the message names both.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Nowhere", "Error: unknown print profile \"Nowhere\" in the vendor bundles."},
        {"*base*", "Error: unknown print profile \"*base*\" in the vendor bundles."},
        {"Orphan", "Error: the print profile \"Orphan\" inherits \"*gone*\", which the vendor bundles do not define."},
        {"Loop1", "Error: the print profile \"Loop1\" inherits itself through \"Loop2\"."},
    };
    for (const auto& [name, message] : cases) {
        try {
            bundle.resolve(ProfileKind::print, name);
            ADD_FAILURE() << name << " resolved";
        } catch (const WrapperError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
    // The same name in another kind is a different profile.
    EXPECT_THROW(bundle.resolve(ProfileKind::filament, "Orphan"), WrapperError);
}

TEST(ProfileSelection, mergesPrinterPrintFilamentAndDropsBookkeeping)
{
    // temperature stands in the printer and the filament, so a wrong merge order would show. Crate
    // is not defined, yet Fine is accepted because its list holds Box; the empty list of Plastic
    // restricts nothing.
    const ProfileBundle bundle =
        bundleOf("[printer:Box]\nbed_shape = 0x0,10x0,10x10,0x10\ntemperature = 1\n"
                 "[printer:Other]\nbed_shape = 0x0\n"
                 "[print:Fine]\ncompatible_printers = \"Box\";\"Crate\"\nlayer_height = 0.1\n"
                 "[print:Coarse]\ncompatible_printers = \"Other\"\nlayer_height = 0.3\n"
                 "[filament:Plastic]\ncompatible_printers =\ncompatible_printers_condition = nozzle_diameter[0]==0.4\n"
                 "temperature = 210\n");
    const FlatConfig config = composeProfiles(bundle, {"Box", "Fine", "Plastic"});
    EXPECT_EQ(valueOf(config, "bed_shape"), "0x0,10x0,10x10,0x10");
    EXPECT_EQ(valueOf(config, "layer_height"), "0.1");
    EXPECT_EQ(valueOf(config, "temperature"), "210"); // the filament comes last
    EXPECT_EQ(valueOf(config, "compatible_printers"), "<absent>");
    EXPECT_EQ(valueOf(config, "compatible_printers_condition"), "<absent>");
    EXPECT_EQ(valueOf(config, "print_settings_id"), "Fine");
    EXPECT_EQ(valueOf(config, "printer_settings_id"), "Box");
    EXPECT_EQ(valueOf(config, "filament_settings_id"), "Plastic");

    try {
        composeProfiles(bundle, {"Box", "Coarse", "Plastic"});
        ADD_FAILURE() << "an incompatible print profile was accepted";
    } catch (const WrapperError& error) {
        EXPECT_STREQ(error.what(), "Error: the print profile \"Coarse\" is not meant for the printer \"Box\".");
    }
}

// The shipped bundle and the application's catalog describe the same printers, print profiles and
// filaments: every combination the catalog can ask for resolves, and the bundle's bed, height,
// nozzle, densities and per-feature speeds are the catalog's.
TEST(ProfileSelection, shippedBundleMatchesTheCatalog)
{
    ProfileBundle bundle;
    const std::string profiles = QUENLO_PROFILES_PATH;
    // The line break between the files keeps the last line of the first from running into the
    // start of the second if the first does not end with one.
    bundle.add(parseIni(readWholeFile(profiles + "/Anker.ini") + "\n" + readWholeFile(profiles + "/Anker-TPU.ini")));
    // strtod() must use up the whole text, so 0.4mm fails, as does the marker of a missing key.
    // EXPECT is needed here: ASSERT returns without a value, which does not compile in a lambda
    // returning double.
    auto number = [](const FlatConfig& config, const char* key) {
        const std::string text = valueOf(config, key);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        EXPECT_TRUE(end != text.c_str() && *end == '\0') << key << " = " << text;
        return value;
    };
    const double layerHeights[] = {0.1, 0.2, 0.3};
    for (const vellomar::PrinterPreset& printer : vellomar::PrinterPreset::all()) {
        for (double layerHeight : layerHeights) {
            const std::string print = vellomar::SliceSettings::printProfile(printer, layerHeight);
            for (const vellomar::FilamentPreset& filament : vellomar::FilamentPreset::all()) {
                SCOPED_TRACE(printer.profileName + " / " + print + " / " + filament.profileName);
                // A combination that the bundle lacks, or that its printer list bars, throws here
                // and fails the test.
                const FlatConfig config = composeProfiles(bundle, {printer.profileName, print, filament.profileName});
                // The cast gives the bare number, where to_string() would add decimals to a
                // floating value: a bed of 220 by 210 is expected as 0x0,220x0,220x210,0x210.
                const auto width = static_cast<int>(printer.buildWidth);
                const auto depth = static_cast<int>(printer.buildDepth);
                EXPECT_EQ(valueOf(config, "bed_shape"), "0x0," + std::to_string(width) + "x0," + std::to_string(width) +
                                                            "x" + std::to_string(depth) + ",0x" +
                                                            std::to_string(depth));
                // Compared without tolerance, so the number in the bundle has to convert to
                // exactly the catalog's value.
                EXPECT_EQ(number(config, "max_print_height"), printer.buildHeight);
                EXPECT_EQ(number(config, "nozzle_diameter"), printer.nozzle);
                EXPECT_EQ(number(config, "filament_density"), filament.density);
                // Only a lower bound: the machine limit may lie above the catalog's acceleration
                // but not below it.
                EXPECT_GE(number(config, "machine_max_acceleration_extruding"), printer.maxAcceleration);
                EXPECT_EQ(valueOf(config, "gcode_flavor"), "marlin2");
                EXPECT_EQ(valueOf(config, "silent_mode"), "0");
                const vellomar::PrintSpeedBase speeds = vellomar::PrintSpeedBase::lookup(printer, layerHeight);
                EXPECT_EQ(number(config, "perimeter_speed"), speeds.perimeter);
                EXPECT_EQ(number(config, "external_perimeter_speed"), speeds.externalPerimeter);
                EXPECT_EQ(number(config, "infill_speed"), speeds.infill);
                EXPECT_EQ(number(config, "solid_infill_speed"), speeds.solidInfill);
                EXPECT_EQ(number(config, "top_solid_infill_speed"), speeds.topSolidInfill);
                EXPECT_EQ(number(config, "small_perimeter_speed"), speeds.smallPerimeter);
                EXPECT_EQ(number(config, "gap_fill_speed"), speeds.gapFill);
                EXPECT_EQ(number(config, "bridge_speed"), speeds.bridge);
            }
        }
    }
    // A print profile of one printer is refused for the other.
    const auto& printers = vellomar::PrinterPreset::all();
    ASSERT_GE(printers.size(), 2u);
    const std::string foreign = vellomar::SliceSettings::printProfile(printers[1], 0.2);
    // The same print profile was resolved with its own printer in the loop above, so the refusal
    // comes from the printer check and not from an unknown name.
    EXPECT_THROW(
        composeProfiles(bundle, {printers[0].profileName, foreign, vellomar::FilamentPreset::all()[0].profileName}),
        WrapperError);
}

TEST(CoreCapabilities, readsVersionAndKeysAndDropsUnknownOverrides)
{
    const CoreCapabilities core = parseSavedConfig("# generated by PrusaSlicer 2.5.0 on 2026-01-01 at 10:00:00 UTC\n"
                                                   "default_acceleration = 0\nbrim_width = 0\nthreads = 16\n");
    EXPECT_EQ(core.version, "2.5.0");
    EXPECT_TRUE(core.knows("threads"));
    EXPECT_FALSE(core.knows("travel_acceleration"));

    FlatConfig config;
    config.set("brim_width", "3");
    std::vector<std::string> notes;
    // brim_width goes from 3 to 5. default_acceleration is not in the configuration yet, but the
    // core knows it, so it is added. travel_acceleration is unknown to the core and turns into a
    // note, which uses the hyphenated spelling for the option.
    applyOverrides(config,
                   {{"brim-width", "brim_width", "5"},
                    {"travel-acceleration", "travel_acceleration", "2500"},
                    {"default-acceleration", "default_acceleration", "2500"}},
                   core, notes);
    EXPECT_EQ(valueOf(config, "brim_width"), "5");
    EXPECT_EQ(valueOf(config, "default_acceleration"), "2500");
    EXPECT_EQ(valueOf(config, "travel_acceleration"), "<absent>");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Note: the core has no setting travel_acceleration; --travel-acceleration 2500 is left out.");
}

} // namespace
} // namespace quenlo
