// Filament cost: prices per kilogram, spool weights and what is saved.
#include "StoreTestSupport.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellomar;
using namespace vellomar::testing;

namespace {
// Checks the store's filament pricing through its setters and getters. The store keeps prices and
// spool weights per filament in QSettings and reads them back when constructed, so the fixture
// clears the settings before and after each test to keep one test's values out of the next. A
// typed price is for one spool and is converted to a price per kilogram with the spool weight in
// force at that moment, so the order of setSpoolGrams and setTypedPrice changes the result.
class Cost : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};
} // namespace

TEST_F(Cost, NothingStoredMeansNoPriceAndAKilogramSpool)
{
    AppStore store;
    EXPECT_EQ(store.currentPricePerKg(), 0);
    EXPECT_EQ(store.spoolGrams(), 1000);
    EXPECT_EQ(store.slicedPricePerKg(), 0);
    EXPECT_EQ(store.slicedFilament().id, "pla");
    EXPECT_FALSE(store.materialCost());
}

TEST_F(Cost, TypedSpoolPriceBecomesAPricePerKilogram)
{
    AppStore store;
    store.setTypedPrice(25);
    EXPECT_DOUBLE_EQ(store.currentPricePerKg(), 25);
    store.setSpoolGrams(750); // the price per kilogram stays, so the shown spool price scales
    EXPECT_DOUBLE_EQ(store.currentPricePerKg() / 1000 * store.spoolGrams(), 18.75);
    // The same 25 typed for a 750 g spool is now 25 / 750 × 1000 = 33.33 per kilogram.
    store.setTypedPrice(25);
    EXPECT_NEAR(store.currentPricePerKg(), 33.3333333333, 1e-9);
    EXPECT_DOUBLE_EQ(store.currentPricePerKg() / 1000 * store.spoolGrams(), 25.0);
}

TEST_F(Cost, PricesAndSpoolWeightsAreLimited)
{
    AppStore store;
    // No spool weight is set, so the 1000 g default applies and the typed price equals the price
    // per kilogram until a limit steps in.
    const struct {
        double typed, perKg;
    } prices[] = {{-3, 0},
                  {250000, 100000},
                  {std::numeric_limits<double>::infinity(), 0},
                  {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& p : prices) {
        store.setTypedPrice(p.typed);
        EXPECT_DOUBLE_EQ(store.filamentPricePerKg().at("pla"), p.perKg) << p.typed;
    }
    // NaN gives the 1000 g default, not the 50 stored by the row before it.
    const struct {
        double given, stored;
    } spools[] = {{20, 50}, {10000, 5000}, {50, 50}, {std::numeric_limits<double>::quiet_NaN(), 1000}};
    for (const auto& s : spools) {
        store.setSpoolGrams(s.given);
        EXPECT_DOUBLE_EQ(store.filamentSpoolGrams().at("pla"), s.stored) << s.given;
    }
}

TEST_F(Cost, EveryChangeIsSavedReadablyAndReadBack)
{
    {
        AppStore store;
        store.setSpoolGrams(750);
        // 30 for 750 g is stored as 40 per kilogram; typed before the weight it would have stayed
        // 30.
        store.setTypedPrice(30);
        store.selectFilament(QStringLiteral("petg"));
        // No weight was set for petg, so its price is saved as typed and the weights read back
        // hold only pla.
        store.setTypedPrice(19.99);
    }
    QSettings preferences;
    preferences.sync();
    const std::string file = readFile(preferences.fileName().toStdString());
    EXPECT_NE(file.find("[Vellomar.filamentPricePerKg]"), std::string::npos) << file;
    EXPECT_NE(file.find("petg=19.99"), std::string::npos) << file;
    EXPECT_NE(file.find("pla=40"), std::string::npos) << file;
    EXPECT_NE(file.find("[Vellomar.filamentSpoolGrams]"), std::string::npos) << file;
    EXPECT_NE(file.find("pla=750"), std::string::npos) << file;

    AppStore reopened;
    EXPECT_EQ(reopened.filamentPricePerKg(), (AppStore::Prices{{"pla", 40.0}, {"petg", 19.99}}));
    EXPECT_EQ(reopened.filamentSpoolGrams(), (AppStore::Prices{{"pla", 750.0}}));
}
