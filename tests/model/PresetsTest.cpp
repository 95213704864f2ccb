/*
 * Checks the printer and filament catalogs and the speeds and profile names derived from them.
 * Presets are found by id and compared by value; a printer's id and the layer height then select a
 * row of base speeds or a profile name. Much of the testing sits on both sides of the layer
 * heights where the selection changes, and on NaN and infinite input. The catalog's order matters
 * too, since default settings are expected to use its first entries.
 */
#include "model/Presets.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <unordered_set>

using namespace vellomar;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// These two rely on catalog positions, so reordering the printers would break the expectations
// throughout these tests.
const PrinterPreset& m5() { return PrinterPreset::all()[0]; }
const PrinterPreset& m5c() { return PrinterPreset::all()[1]; }

} // namespace

// Lookup by id, exactly as typed: every catalog entry is found by its own id, ids are unique, and
// nothing else matches. (The entries themselves are checked against the engine's profile bundle in
// the engine wrapper's tests.)
TEST(Presets, FindByExactId)
{
    // Addresses are compared, so find must return the catalog entry itself and not an equal copy.
    for (const PrinterPreset& printer : PrinterPreset::all())
        EXPECT_EQ(PrinterPreset::find(printer.id), &printer) << printer.id;
    for (const FilamentPreset& filament : FilamentPreset::all())
        EXPECT_EQ(FilamentPreset::find(filament.id), &filament) << filament.id;
    EXPECT_EQ(PrinterPreset::all().size(), 2u);
    EXPECT_EQ(FilamentPreset::all().size(), 5u);
    EXPECT_EQ(PrinterPreset::find("M5"), nullptr);
    EXPECT_EQ(PrinterPreset::find(""), nullptr);
    EXPECT_EQ(FilamentPreset::find("PLA"), nullptr);
    EXPECT_EQ(FilamentPreset::find("nylon"), nullptr);
}

TEST(Presets, EqualityAndHashCoverEveryField)
{
    PrinterPreset changed = m5();
    changed.maxAcceleration = 4000;
    EXPECT_NE(changed, m5());
    EXPECT_EQ(std::hash<PrinterPreset>{}(m5()), std::hash<PrinterPreset>{}(PrinterPreset(m5())));
    // Different values may share a hash in general; this pins that maxAcceleration takes part in
    // it. The line before checks what unordered containers need, equal hashes for equal values.
    EXPECT_NE(std::hash<PrinterPreset>{}(changed), std::hash<PrinterPreset>{}(m5()));

    std::unordered_set<FilamentPreset> filaments(FilamentPreset::all().begin(), FilamentPreset::all().end());
    EXPECT_EQ(filaments.size(), 5u);
    // The changed copy keeps its id, so a set that compared ids alone would still report it as
    // present.
    FilamentPreset denser = FilamentPreset::all()[0];
    denser.density = 1.25;
    EXPECT_EQ(filaments.count(denser), 0u);
    EXPECT_EQ(filaments.count(FilamentPreset::all()[0]), 1u);
}

TEST(PrintSettings, DefaultsToFirstCatalogEntries)
{
    const PrintSettings settings;
    EXPECT_EQ(settings.printer, m5());
    EXPECT_EQ(settings.filament.id, "pla");
    EXPECT_FALSE(settings.brim);
    EXPECT_EQ(settings.acceleration, 2500);

    PrintSettings other;
    // Changing the filament and then restoring it shows that it takes part in equality and that
    // nothing else differs.
    other.filament = FilamentPreset::all()[4];
    EXPECT_NE(other, settings);
    other.filament = settings.filament;
    EXPECT_EQ(other, settings);
}

TEST(PrintSpeedBase, LookupRowsWithStrictBoundaries)
{
    const PrintSpeedBase m5Row{250, 150, 250, 250, 150, 150, 150, 50};
    // The M5C rows meet at 0.18 and 0.28, and each boundary belongs to the coarser row: 0.17 is
    // fine, 0.18 and 0.2799 are normal, 0.28 is fast. NaN is below no boundary, so it falls
    // through to fast, while -inf is fine.
    const PrintSpeedBase fine{200, 75, 250, 100, 50, 75, 75, 30};
    const PrintSpeedBase normal{250, 150, 250, 150, 150, 75, 75, 30};
    const PrintSpeedBase fast{250, 150, 270, 100, 100, 75, 75, 20};
    // Apart from its id this is a full M5C preset, yet it gets the M5 row, which is the fallback
    // for any other id.
    PrinterPreset unknown = m5c();
    unknown.id = "M5C"; // only exactly "m5c" selects the M5C rows

    struct Case {
        const PrinterPreset& printer;
        double layerHeight;
        PrintSpeedBase expected;
    };
    const Case cases[] = {
        {m5(), 0.05, m5Row}, {m5(), 0.3, m5Row},  {m5(), notANumber, m5Row}, {unknown, 0.1, m5Row},
        {m5c(), 0.1, fine},  {m5c(), 0.17, fine}, {m5c(), 0.18, normal},     {m5c(), 0.2799, normal},
        {m5c(), 0.28, fast}, {m5c(), 0.4, fast},  {m5c(), notANumber, fast}, {m5c(), -inf, fine},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrintSpeedBase::lookup(c.printer, c.layerHeight), c.expected)
            << c.printer.id << " at " << c.layerHeight;
}

TEST(PrintSpeedBase, SanitizedZeroesEverythingNotFiniteAndNonNegative)
{
    const PrintSpeedBase raw{notANumber, inf, -inf, -1, -0.0, 0, 12.5, 1e300};
    const PrintSpeedBase clean = raw.sanitized();
    // Equality treats -0 and 0 as the same, so the sign bits are checked separately below. -0 is
    // kept because it compares as not less than 0.
    EXPECT_EQ(clean, (PrintSpeedBase{0, 0, 0, 0, 0, 0, 12.5, 1e300}));
    EXPECT_FALSE(std::signbit(clean.perimeter));
    EXPECT_FALSE(std::signbit(clean.solidInfill));
    EXPECT_TRUE(std::signbit(clean.topSolidInfill)); // −0 stays
}

TEST(SliceSettings, PerimeterSpeedScalesAndCaps)
{
    PrinterPreset slow = m5();
    slow.maxSpeed = 100;
    struct Case {
        const PrinterPreset& printer;
        double layerHeight, speedScale, expected;
    };
    // The expected speed is the row's perimeter speed times the scale, capped at the printer's
    // limit: 250 * 2.5 = 625 becomes 500, and the slow printer turns 250 into 100. A product that
    // is not finite gives the cap as well, even for -inf, whereas a scale of 0 really gives 0.
    const Case cases[] = {
        {m5(), 0.2, 1.0, 250},        {m5(), 0.1, 2.5, 500},  {m5(), 0.3, 0.5, 125},  {m5(), 0.2, 3.0, 500},
        {m5(), 0.2, notANumber, 500}, {m5(), 0.2, inf, 500},  {m5(), 0.2, -inf, 500}, {m5(), 0.2, 0, 0},
        {m5c(), 0.1, 1.0, 200},       {m5c(), 0.2, 1.0, 250}, {slow, 0.2, 1.0, 100},
    };
    for (const Case& c : cases) {
        SliceSettings settings{c.printer,   FilamentPreset::all()[0], c.layerHeight, 15, false, false, 2500,
                               c.speedScale};
        EXPECT_EQ(settings.perimeterSpeed(), c.expected) << c.printer.id << " scale " << c.speedScale;
    }
}

TEST(SliceSettings, PrintProfileBoundariesDifferPerPrinter)
{
    struct Case {
        const PrinterPreset& printer;
        double layerHeight;
        const char* expected;
    };
    // The M5 changes profile between 0.12 and 0.13 and again between 0.25 and 0.26; the M5C does
    // so at its speed row boundaries. NaN selects the coarsest profile for both.
    const Case cases[] = {
        {m5(), 0.12, "0.10 mm HIGHDETAIL (0.4 mm nozzle) @ANKER"},
        {m5(), 0.13, "0.20 mm NORMAL (0.4 mm nozzle) @ANKER"},
        {m5(), 0.25, "0.20 mm NORMAL (0.4 mm nozzle) @ANKER"},
        {m5(), 0.26, "0.30 mm SUPERDRAFT (0.4 mm nozzle) @ANKER"},
        {m5(), notANumber, "0.30 mm SUPERDRAFT (0.4 mm nozzle) @ANKER"},
        {m5c(), 0.17, "Precision - M5C (0.4 mm nozzle) @ANKER"},
        {m5c(), 0.18, "Normal - M5C (0.4 mm nozzle) @ANKER"},
        {m5c(), 0.27, "Normal - M5C (0.4 mm nozzle) @ANKER"},
        {m5c(), 0.28, "Fast - M5C (0.4 mm nozzle) @ANKER"},
        {m5c(), notANumber, "Fast - M5C (0.4 mm nozzle) @ANKER"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SliceSettings::printProfile(c.printer, c.layerHeight), c.expected)
            << c.printer.id << " at " << c.layerHeight;
}
