// Store fields, defaults, derived values, notification rules, the discard step and preferences.
#include "StoreTestSupport.h"

#include "model/UsableCpus.h"

#include <QMimeDatabase>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellomar;
using namespace vellomar::testing;

// Nothing is opened or set here, so each expectation reads what the constructor left behind,
// including the values derived from an empty object list.
TEST(AppStoreState, FreshStoreHasTheDocumentedDefaults)
{
    AppStore store;
    EXPECT_TRUE(store.objects().empty());
    EXPECT_FALSE(store.selectedObjectID());
    EXPECT_EQ(store.sceneRevision(), 0);
    EXPECT_EQ(store.gcodeRevision(), 0);
    EXPECT_EQ(store.resetToken(), 0);
    EXPECT_EQ(store.gcode(), nullptr);
    EXPECT_FALSE(store.gcodeURL());
    EXPECT_EQ(store.layerIndex(), 0);
    // The flags are joined into one expectation, so a failure says that at least one is set but
    // not which.
    EXPECT_FALSE(store.pendingAutoSlice() || store.showTravel() || store.needsSlice() || store.isSlicing() ||
                 store.isPreviewStale() || store.isDropTarget() || store.showImporter() || store.showSettings() ||
                 store.isPlacingOnFace());
    EXPECT_TRUE(store.sliceStage().isEmpty());
    EXPECT_FALSE(store.sliceStartedAt());
    EXPECT_FALSE(store.lastSliceSeconds());
    EXPECT_EQ(store.runner(), nullptr);
    EXPECT_FALSE(store.hasSliceTask() || store.hasPreviewSliceTask());
    EXPECT_FALSE(store.errorMessage());
    EXPECT_FALSE(store.senderNote());
    EXPECT_FALSE(store.senderNoteToken().isNil());
    EXPECT_FALSE(store.slicedFilamentID());
    // One usable CPU is left free, but the count never drops below one: 8 usable give 7 threads, 1
    // gives 1. The cast comes before the subtraction so that it is done on signed numbers.
    EXPECT_EQ(store.threads(), std::max<std::int64_t>(static_cast<std::int64_t>(usableCpuCount()) - 1, 1));

    const PrintSettings& print = store.printSettings();
    EXPECT_EQ(print.printer, (PrinterPreset{"m5", "AnkerMake M5", "M5", 235, 235, 250, "AnkerMake M5 (0.4 mm nozzle)",
                                            0.4, 500, 5000}));
    EXPECT_EQ(print.filament, (FilamentPreset{"pla", "Generic PLA", "Generic PLA @ANKER", 1.0, 1.24}));
    EXPECT_FALSE(print.brim);
    EXPECT_EQ(print.acceleration, 2500);

    EXPECT_EQ(store.modelName(), QStringLiteral("No model"));
    // With no object to read from, the settings still come back as usable defaults, and both
    // offset limits are 0.
    const SliceSettings settings = store.settings();
    EXPECT_EQ(settings.layerHeight, 0.2);
    EXPECT_EQ(settings.infill, 15.0);
    EXPECT_FALSE(settings.supports);
    EXPECT_EQ(settings.speedScale, 1.0);
    EXPECT_EQ(store.maxOffsetX(), 0);
    EXPECT_EQ(store.maxOffsetY(), 0);
    EXPECT_EQ(store.sliceElapsed(), 0);
    EXPECT_FALSE(store.isLoadingModel());
    EXPECT_TRUE(store.sceneMeshes().empty());
    EXPECT_FALSE(store.selectedObjectIndex());
}

TEST(AppStoreState, ModelTypesListTheThreeFormatsTheSystemKnows)
{
    // Each type is the system's type for one of the extensions, in the order stl, obj, 3mf.
    const QStringList types = AppStore::modelTypes();
    // Fewer than three is allowed, because the list depends on which types the system's MIME
    // database knows.
    ASSERT_LE(types.size(), 3);
    const QMimeDatabase database;
    // A cursor into the extensions that only moves forward. If the system lacks a type for obj,
    // stl matches at 0 and 3mf skips 1 to match at 2. A type out of order or listed twice runs the
    // cursor to 3 and fails.
    qsizetype next = 0;
    const QStringList extensions{QStringLiteral("stl"), QStringLiteral("obj"), QStringLiteral("3mf")};
    for (const QString& name : types) {
        const QStringList suffixes = database.mimeTypeForName(name).suffixes();
        while (next < extensions.size() && !suffixes.contains(extensions[next]))
            ++next;
        EXPECT_LT(next, extensions.size()) << name.toStdString();
        ++next;
    }
}

TEST(AppStoreState, ShouldNotifyObserversComparesOptionals)
{
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    // The type is spelled out because it cannot be deduced from nullopt. Two empty values count as
    // equal, and an empty one differs from any value.
    EXPECT_FALSE(AppStore::shouldNotifyObservers<Uuid>(std::nullopt, std::nullopt));
    EXPECT_TRUE(AppStore::shouldNotifyObservers<Uuid>(a, std::nullopt));
    EXPECT_TRUE(AppStore::shouldNotifyObservers<Uuid>(std::nullopt, a));
    EXPECT_FALSE(AppStore::shouldNotifyObservers<Uuid>(a, a));
    EXPECT_TRUE(AppStore::shouldNotifyObservers<Uuid>(a, b));
    EXPECT_TRUE(AppStore::shouldNotifyObservers<std::filesystem::path>(std::filesystem::path("/a"),
                                                                       std::filesystem::path("/b")));
}

TEST(AppStoreState, AssigningAnEqualValueIsSilent)
{
    AppStore store;
    QSignalSpy travel(&store, &AppStore::showTravelChanged);
    store.setShowTravel(true);
    store.setShowTravel(true);
    EXPECT_EQ(travel.count(), 1);

    QSignalSpy layer(&store, &AppStore::layerIndexChanged);
    store.setLayerIndex(3);
    store.setLayerIndex(3);
    EXPECT_EQ(layer.count(), 1);
    // A NaN is never equal, so every NaN assignment notifies.
    store.setLayerIndex(std::numeric_limits<double>::quiet_NaN());
    store.setLayerIndex(std::numeric_limits<double>::quiet_NaN());
    // One notification from the first 3 and one for each of the two NaN assignments.
    EXPECT_EQ(layer.count(), 3);

    QSignalSpy error(&store, &AppStore::errorMessageChanged);
    store.setErrorMessage(QStringLiteral("x"));
    store.setErrorMessage(QStringLiteral("x"));
    store.setErrorMessage(std::nullopt);
    store.setErrorMessage(std::nullopt);
    // Setting the text and clearing it notify once each; repeating either one adds nothing.
    EXPECT_EQ(error.count(), 2);

    QSignalSpy print(&store, &AppStore::printSettingsChanged);
    // Choosing the preset that is already active goes through the equality check, unlike the
    // in-place edits of the same print settings in the next test.
    store.selectPrinter(store.printSettings().printer);
    store.selectFilament(store.printSettings().filament);
    EXPECT_EQ(print.count(), 0);
}

TEST(AppStoreState, ObjectsAndInPlaceEditsAlwaysNotify)
{
    AppStore store;
    QSignalSpy objects(&store, &AppStore::objectsChanged);
    store.closeModel(); // assigns the (already empty) list
    EXPECT_EQ(objects.count(), 1);

    QSignalSpy print(&store, &AppStore::printSettingsChanged);
    store.setBrim(false); // unchanged value, still an in-place edit
    store.setAcceleration(2500);
    EXPECT_EQ(print.count(), 2);

    const auto folder = freshFolder("notify");
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    // Loading has already announced the list, so the spy is emptied to count only what the infill
    // edit sends.
    objects.clear();
    store.setInfill(15); // the value it already has
    EXPECT_EQ(objects.count(), 1);
}

TEST(AppStoreState, SelectingTheSameObjectAgainIsSilentAndDerivedValuesFollow)
{
    AppStore store;
    const auto folder = freshFolder("select");
    store.open(writeBox(folder / "a.stl", 10, 10, 10));
    store.open(writeBox(folder / "b.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    const Uuid first = store.objects()[0].id;

    QSignalSpy id(&store, &AppStore::selectedObjectIDChanged);
    QSignalSpy derived(&store, &AppStore::selectionChanged);
    // Opening b left the selection on b, so the first call is a real change and only the second is
    // a repeat.
    store.selectObject(first);
    store.selectObject(first);
    EXPECT_EQ(id.count(), 1);
    // Only a lower bound, as the derived values may be announced more than once for one change.
    EXPECT_GE(derived.count(), 1);
    EXPECT_EQ(store.modelName(), QStringLiteral("a"));
    store.clearSelection();
    // The name tells three states apart: the selected object's name, "Build plate" when objects
    // exist but none is selected, and "No model" on an empty plate.
    EXPECT_EQ(store.modelName(), QStringLiteral("Build plate"));
    EXPECT_FALSE(store.selectedObjectIndex());
}

TEST(AppStoreState, RevisionsGrowByOne)
{
    AppStore store;
    QSignalSpy scene(&store, &AppStore::sceneRevisionChanged);
    const auto folder = freshFolder("revision");
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    // Checked before anything waits: opening adds the placeholder at once, while the mesh arrives
    // later, during waitForLoads.
    EXPECT_EQ(store.sceneRevision(), 1); // the placeholder
    EXPECT_TRUE(store.isLoadingModel());
    EXPECT_TRUE(store.sceneMeshes().empty()); // still loading: not drawn
    ASSERT_TRUE(waitForLoads(store));
    EXPECT_EQ(store.sceneRevision(), 2); // the mesh arrived
    EXPECT_EQ(store.sceneMeshes().size(), 1u);
    store.setOffsetX(5); // moves do not rebuild the scene
    store.setInfill(40);
    store.selectFilament(*FilamentPreset::find("petg"));
    EXPECT_EQ(store.sceneRevision(), 2);
    // The printer is part of what the scene shows, so it raises the revision, while the move, the
    // infill and the filament above did not.
    store.selectPrinter(*PrinterPreset::find("m5c"));
    EXPECT_EQ(store.sceneRevision(), 3);
    EXPECT_EQ(scene.count(), 3);
}

TEST(AppStoreState, DiscardWithoutPreviewChangesNothingButTheTimer)
{
    AppStore store;
    QSignalSpy revision(&store, &AppStore::gcodeRevisionChanged);
    QSignalSpy layer(&store, &AppStore::layerIndexChanged);
    // With no preview, no stale flag and no timer there is nothing to drop, so neither the
    // revision nor the layer may be announced.
    store.discardGCode();
    EXPECT_EQ(revision.count(), 0);
    EXPECT_EQ(layer.count(), 0);

    const auto folder = freshFolder("discard");
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    store.setSpeedScale(1.5); // arms the debounce timer and marks the preview stale
    EXPECT_TRUE(store.hasPreviewSliceTask());
    EXPECT_TRUE(store.isPreviewStale());
    store.discardGCode();
    EXPECT_FALSE(store.hasPreviewSliceTask());
    EXPECT_FALSE(store.isPreviewStale());
    EXPECT_EQ(store.gcodeRevision(), 1); // a stale flag counts as something shown
}

TEST(AppStoreState, OffsetLimitsAreNeverNegative)
{
    AppStore store;
    const auto folder = freshFolder("wide");
    store.open(writeBox(folder / "wide.stl", 240, 40, 10));
    ASSERT_TRUE(waitForLoads(store));
    // Half the bed less half the object less 1 mm would be 117.5 - 120 - 1 = -3.5 here, which is
    // held at 0. In depth the same sum gives 117.5 - 20 - 1 = 96.5.
    EXPECT_EQ(store.maxOffsetX(), 0);
    EXPECT_DOUBLE_EQ(store.maxOffsetY(), 235 * 0.5 - 20 - 1);
}

// ---- Preferences ----

namespace {
// A settings file written by hand, as a person would edit it.
QSettings handWritten(const std::string& ini)
{
    const auto path = freshFolder("prefs") / "prefs.conf";
    writeFile(path, ini);
    // QSettings cannot be copied or moved; returning it works because the object is built directly
    // in the caller's variable. The file is written first so that the settings find its content.
    return QSettings(QString::fromStdString(path.string()), QSettings::IniFormat);
}
} // namespace

TEST(AppStorePreferences, LoadDoublesKeepsOnlyFiniteNumbers)
{
    struct Case {
        const char* name;
        std::string ini;
        AppStore::Prices expected;
    };
    // The section name and the key form one path, such as Vellomar.filamentPricePerKg/pla. The
    // whole text must be a finite number: 1e400 is beyond a double, "25 EUR" has a remainder, but
    // -3 passes, since the sign is not judged here. Keys under [General] get no prefix, so the
    // last case stores a single value where a table is expected.
    const Case cases[] = {
        {"number and text", "[Vellomar.filamentPricePerKg]\npla=25\npetg=cheap\n", {{"pla", 25.0}}},
        {"not finite", "[Vellomar.filamentPricePerKg]\npla=inf\nabs=nan\ntpu=1e400\npetg=31.5\n", {{"petg", 31.5}}},
        {"exponent and sign", "[Vellomar.filamentPricePerKg]\npla=2.5e1\nabs=-3\n", {{"pla", 25.0}, {"abs", -3.0}}},
        {"trailing text", "[Vellomar.filamentPricePerKg]\npla=25 EUR\npetg=\n", {}},
        {"missing", "[Other]\npla=25\n", {}},
        {"not a map", "[General]\nVellomar.filamentPricePerKg=25\n", {}},
    };
    for (const Case& c : cases) {
        QSettings preferences = handWritten(c.ini);
        EXPECT_EQ(AppStore::loadDoubles(preferences, AppStore::pricePerKgKey), c.expected) << c.name;
    }
}

TEST(AppStorePreferences, LoadDoublesReadsAMapValue)
{
    QSettings preferences = handWritten("");
    // Values set in code keep their types, unlike text from a file. The integer is accepted as
    // 1000.0, but true must be dropped even though QVariant would convert it to 1.
    preferences.setValue(AppStore::spoolGramsKey,
                         QVariantMap{{"pla", 750.0}, {"petg", QStringLiteral("heavy")}, {"abs", 1000}, {"tpu", true}});
    const AppStore::Prices expected{{"pla", 750.0}, {"abs", 1000.0}};
    EXPECT_EQ(AppStore::loadDoubles(preferences, AppStore::spoolGramsKey), expected);
}

TEST(AppStorePreferences, TheStoreReadsBothTablesAtStartUp)
{
    {
        // The inner scope ends this QSettings before the store is built, and its destructor writes
        // out pending changes. Clearing first removes entries left by earlier runs.
        QSettings preferences;
        preferences.clear();
        preferences.setValue(AppStore::pricePerKgKey + QStringLiteral("/pla"), QStringLiteral("22.5"));
        preferences.setValue(AppStore::spoolGramsKey + QStringLiteral("/pla"), QStringLiteral("20000"));
    }
    AppStore store;
    EXPECT_EQ(store.filamentPricePerKg(), (AppStore::Prices{{"pla", 22.5}}));
    // The default filament is pla, so the current price is that entry of the table.
    EXPECT_EQ(store.currentPricePerKg(), 22.5);
    EXPECT_EQ(store.spoolGrams(), 5000); // a hand-written 20000 g spool reads as the 5000 g limit
    // Removes the entries so that stores built by later tests start without them. EXPECT does not
    // end the test, so this runs even after a failure above.
    QSettings().clear();
}
