#include "ProfileBundle.h"

#include "CoreCapabilities.h"
#include "ProfileSelection.h"
#include "WrapperError.h"

#include <gtest/gtest.h>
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
    EXPECT_EQ(flat.find("inherits"), nullptr) << row.label;
}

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
    const ProfileBundle bundle = bundleOf("[print:*base*]\na = 1\n[print:Orphan]\ninherits = *gone*\n"
                                          "[print:Loop1]\ninherits = Loop2\n[print:Loop2]\ninherits = Loop1\n");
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

TEST(ProfileSelection, shippedBundleResolvesEveryCatalogCombination)
{
    ProfileBundle bundle;
    const std::string profiles = QUENLO_PROFILES_PATH;
    bundle.add(parseIni(readWholeFile(profiles + "/Anker.ini") + "\n" + readWholeFile(profiles + "/Anker-TPU.ini")));
    struct Printer {
        const char* name;
        const char* bed;
        std::vector<const char*> prints;
    };
    const std::vector<Printer> printers = {
        {"AnkerMake M5 (0.4 mm nozzle)",
         "0x0,235x0,235x235,0x235",
         {"0.10 mm HIGHDETAIL (0.4 mm nozzle) @ANKER", "0.20 mm NORMAL (0.4 mm nozzle) @ANKER",
          "0.30 mm SUPERDRAFT (0.4 mm nozzle) @ANKER"}},
        {"AnkerMake M5C (0.4 mm nozzle)",
         "0x0,220x0,220x220,0x220",
         {"Precision - M5C (0.4 mm nozzle) @ANKER", "Normal - M5C (0.4 mm nozzle) @ANKER",
          "Fast - M5C (0.4 mm nozzle) @ANKER"}},
    };
    const std::vector<std::pair<const char*, const char*>> filaments = {
        {"Generic PLA @ANKER", "1.24"}, {"Generic PLA+ @ANKER", "1.24"}, {"Generic PETG @ANKER", "1.27"},
        {"Generic ABS @ANKER", "1.04"}, {"Generic TPU @ANKER", "1.21"},
    };
    for (const Printer& printer : printers) {
        for (const char* print : printer.prints) {
            for (const auto& [filament, density] : filaments) {
                const FlatConfig config = composeProfiles(bundle, {printer.name, print, filament});
                EXPECT_EQ(valueOf(config, "bed_shape"), printer.bed) << print;
                EXPECT_EQ(valueOf(config, "filament_density"), density) << filament;
                EXPECT_EQ(valueOf(config, "gcode_flavor"), "marlin2");
                EXPECT_EQ(valueOf(config, "silent_mode"), "0");
                EXPECT_EQ(valueOf(config, "max_print_height"), "250");
            }
        }
        // A print profile of the other printer is refused.
        const char* foreign =
            printer.prints[0] == printers[0].prints[0] ? printers[1].prints[0] : printers[0].prints[0];
        EXPECT_THROW(composeProfiles(bundle, {printer.name, foreign, "Generic PLA @ANKER"}), WrapperError);
    }
    // Spot checks against the base-speed table.
    const FlatConfig precision =
        composeProfiles(bundle, {printers[1].name, "Precision - M5C (0.4 mm nozzle) @ANKER", "Generic PLA @ANKER"});
    EXPECT_EQ(valueOf(precision, "perimeter_speed"), "200");
    EXPECT_EQ(valueOf(precision, "top_solid_infill_speed"), "50");
    EXPECT_EQ(valueOf(precision, "bridge_speed"), "30");
    const FlatConfig fast =
        composeProfiles(bundle, {printers[1].name, "Fast - M5C (0.4 mm nozzle) @ANKER", "Generic PLA @ANKER"});
    EXPECT_EQ(valueOf(fast, "infill_speed"), "270");
    EXPECT_EQ(valueOf(fast, "bridge_speed"), "20");
    const FlatConfig m5 =
        composeProfiles(bundle, {printers[0].name, "0.30 mm SUPERDRAFT (0.4 mm nozzle) @ANKER", "Generic PLA @ANKER"});
    EXPECT_EQ(valueOf(m5, "solid_infill_speed"), "250");
    EXPECT_EQ(valueOf(m5, "bridge_speed"), "50");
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
