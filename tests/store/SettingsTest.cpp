// Settings changes: limits, what they mark, and the filament's speed-scale rule.
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace vellomar::testing;

namespace {
// Leaves the new object selected, which the per-object setters in the tests rely on. ASSERT_TRUE
// returns from this helper only, so after a failed load the calling test still goes on.
void openCube(AppStore& store, const char* name = "cube.stl")
{
    store.open(writeBox(freshFolder("settings") / name, 20, 20, 20));
    ASSERT_TRUE(waitForLoads(store));
}
} // namespace

TEST(Settings, ValuesAreLimitedInclusively)
{
    AppStore store;
    openCube(store);
    // One row drives a setter through a member pointer and reads the value back. The readers are
    // lambdas without captures, because only those convert to plain function pointers.
    struct Case {
        void (AppStore::*setter)(double);
        double input, stored;
        double (*read)(const AppStore&);
    };
    const auto acceleration = [](const AppStore& s) { return s.printSettings().acceleration; };
    const auto layer = [](const AppStore& s) { return s.objects()[0].settings.layerHeight; };
    const auto infill = [](const AppStore& s) { return s.objects()[0].settings.infill; };
    const auto speed = [](const AppStore& s) { return s.objects()[0].settings.speedScale; };
    // Covers values beyond a limit and values exactly on one: 9000 is stored as 5000 and 0.01 as
    // 0.06, while 500 and 0.06 are kept as given.
    const Case cases[] = {
        {&AppStore::setAcceleration, 9000, 5000, acceleration},
        {&AppStore::setAcceleration, 100, 500, acceleration},
        {&AppStore::setAcceleration, 500, 500, acceleration},
        {&AppStore::setAcceleration, 3200, 3200, acceleration},
        {&AppStore::setLayerHeight, 0.5, 0.36, layer},
        {&AppStore::setLayerHeight, 0.06, 0.06, layer},
        {&AppStore::setLayerHeight, 0.01, 0.06, layer},
        {&AppStore::setInfill, -5, 0, infill},
        {&AppStore::setInfill, 150, 100, infill},
        {&AppStore::setSpeedScale, 3, 2, speed},
        {&AppStore::setSpeedScale, 0, 0.05, speed},
    };
    // All rows run on the same store, so each setter starts from the value the row before it left
    // behind.
    for (const Case& c : cases) {
        (store.*c.setter)(c.input);
        EXPECT_DOUBLE_EQ(c.read(store), c.stored) << c.input;
        EXPECT_TRUE(store.needsSlice());
    }
    store.discardGCode(); // drop the re-slice the speed changes asked for
}

TEST(Settings, PerObjectSettersDoNothingWithoutASelection)
{
    AppStore store;
    openCube(store);
    // Opening the cube selected it, so the selection has to be dropped explicitly.
    store.clearSelection();
    const auto folder = freshFolder("noselection");
    // The spies are created after loading and deselecting, so they count nothing but what the four
    // setters emit.
    QSignalSpy objects(&store, &AppStore::objectsChanged);
    QSignalSpy stale(&store, &AppStore::isPreviewStaleChanged);
    store.setInfill(50);
    store.setLayerHeight(0.1);
    store.setSupports(true);
    store.setSpeedScale(1.5);
    EXPECT_EQ(objects.count(), 0);
    EXPECT_EQ(stale.count(), 0);
    EXPECT_FALSE(store.hasPreviewSliceTask());
}

TEST(Settings, SpeedScaleMarksThePreviewStaleAndArmsTheTimer)
{
    AppStore store;
    openCube(store);
    store.setSpeedScale(1.3);
    EXPECT_TRUE(store.isPreviewStale());
    EXPECT_TRUE(store.hasPreviewSliceTask());
    // Moving right after cancels the pending re-slice (the move discards the preview).
    store.setOffsetX(10);
    EXPECT_FALSE(store.hasPreviewSliceTask());
    EXPECT_FALSE(store.isPreviewStale());
    // Longer than the half-second pause before an automatic slice, so a timer that survived the
    // move would have fired by now.
    QTest::qWait(700);
    EXPECT_FALSE(store.pendingAutoSlice());
    EXPECT_FALSE(store.errorMessage()); // no slice was attempted
}

// The opened object is the selected one, so the first speed change goes to c. Object a is never
// touched and keeps the default, which makes three cases: untouched, almost default and custom.
TEST(Settings, FilamentChangeMovesDefaultSpeedsOnly)
{
    AppStore store;
    openCube(store, "a.stl");
    openCube(store, "b.stl");
    openCube(store, "c.stl");
    store.setSpeedScale(1.2); // c is custom
    store.selectObject(store.objects()[1].id);
    // 1.0005 differs from the default of 1 by 0.0005, which is less than the tolerance, so the
    // filament change below turns it into 0.5 as well.
    store.setSpeedScale(1.0005); // within 0.001 of the default: follows it
    // Drops the re-slice that the two speed changes armed.
    store.discardGCode();
    store.selectFilament(*FilamentPreset::find("tpu")); // default 0.5
    EXPECT_EQ(store.objects()[0].settings.speedScale, 0.5);
    EXPECT_EQ(store.objects()[1].settings.speedScale, 0.5);
    EXPECT_EQ(store.objects()[2].settings.speedScale, 1.2);
    EXPECT_EQ(store.printSettings().filament.id, "tpu");
    EXPECT_TRUE(store.needsSlice());
    store.clearSelection();
    EXPECT_EQ(store.settings().speedScale, 0.5); // no selection: the filament's default
}

TEST(Settings, SelectingByIdIgnoresUnknownIds)
{
    AppStore store;
    QSignalSpy print(&store, &AppStore::printSettingsChanged);
    store.selectPrinter(QStringLiteral("m7"));
    store.selectFilament(QStringLiteral("nylon"));
    // Neither id names a preset, so no change is signalled and the current choice stays.
    EXPECT_EQ(print.count(), 0);
    store.selectPrinter(QStringLiteral("m5c"));
    store.selectFilament(QStringLiteral("petg"));
    EXPECT_EQ(store.printSettings().printer.id, "m5c");
    EXPECT_EQ(store.printSettings().filament.id, "petg");
    EXPECT_EQ(store.property("printerName").toString(), QStringLiteral("AnkerMake M5C"));
}
