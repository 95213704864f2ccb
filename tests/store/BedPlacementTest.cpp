// Bed placement: footprints, offset limits and the free-spot search.
#include "StoreTestSupport.h"

#include "store/BedPlacement.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace vellomar::testing;

TEST(BedPlacement, OffsetLimitKeepsTheFootprintOneMillimetreInside)
{
    EXPECT_DOUBLE_EQ(BedPlacement::clampOffset(200, 235, 40), 96.5);
    EXPECT_DOUBLE_EQ(BedPlacement::clampOffset(-200, 235, 40), -96.5);
    EXPECT_DOUBLE_EQ(BedPlacement::clampOffset(12, 235, 40), 12);
    EXPECT_EQ(BedPlacement::clampOffset(50, 235, 234), 0); // wider than the bed minus 2 mm: centred
    EXPECT_EQ(BedPlacement::offsetLimit(235, 300), 0);
}

TEST(BedPlacement, FreeSpotSearchesRingsAroundTheCentre)
{
    const BedPlacement::Extent cube{20, 20};
    EXPECT_EQ(BedPlacement::freeSpot(cube, {}, 235, 235), (BedPlacement::Offsets{0, 0}));
    const auto first = BedPlacement::occupied(cube, 0, 0, 235, 235);
    EXPECT_DOUBLE_EQ(first.minX, 117.5 - 10 - 2.5);
    EXPECT_EQ(BedPlacement::freeSpot(cube, {first}, 235, 235), (BedPlacement::Offsets{25, 0}));
    // With the right taken too, the next axis position is the left one.
    const auto right = BedPlacement::occupied(cube, 25, 0, 235, 235);
    EXPECT_EQ(BedPlacement::freeSpot(cube, {first, right}, 235, 235), (BedPlacement::Offsets{-25, 0}));
    // Touching a neighbour's margin is allowed: a 15 mm cube at (20, 0) starts exactly where the
    // first cube's margin ends (12.5 mm right of the centre).
    EXPECT_EQ(BedPlacement::freeSpot({15, 15}, {first}, 235, 235), (BedPlacement::Offsets{20, 0}));
    // Too big for the bed: no candidate fits.
    EXPECT_FALSE(BedPlacement::freeSpot({234, 20}, {}, 235, 235));
}

TEST(BedPlacement, SecondCubeLandsBesideTheFirst)
{
    AppStore store;
    const auto folder = freshFolder("place");
    store.open(writeBox(folder / "one.stl", 20, 20, 20));
    store.open(writeBox(folder / "two.stl", 20, 20, 20));
    ASSERT_TRUE(waitForLoads(store));
    // Whichever loads first sees the other still loading and keeps the centre.
    std::vector<std::pair<double, double>> offsets;
    for (const SceneObject& object : store.objects())
        offsets.emplace_back(object.settings.offsetX, object.settings.offsetY);
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<std::pair<double, double>>{{0, 0}, {25, 0}}));
}

TEST(BedPlacement, OversizedObjectIsNotPlacedButCentredOnItsWideAxis)
{
    AppStore store;
    const auto folder = freshFolder("oversized");
    store.open(writeBox(folder / "small.stl", 20, 20, 20));
    ASSERT_TRUE(waitForLoads(store));
    store.open(writeBox(folder / "long.stl", 240, 20, 20));
    ASSERT_TRUE(waitForLoads(store));
    EXPECT_EQ(store.objects()[1].settings.offsetX, 0);
    EXPECT_EQ(store.objects()[1].settings.offsetY, 0);
}

TEST(BedPlacement, OperationsIgnorePositionsOutsideTheListAndLoadingObjects)
{
    AppStore store;
    const auto folder = freshFolder("ignore");
    store.open(writeBox(folder / "cube.stl", 20, 20, 20));
    QSignalSpy objects(&store, &AppStore::objectsChanged);
    for (std::ptrdiff_t index : {std::ptrdiff_t(-1), std::ptrdiff_t(0), std::ptrdiff_t(1)}) {
        store.refreshGroundOffset(index); // 0 is still loading
        store.clampOffsets(index);
        store.autoPlaceIfNeeded(index);
    }
    EXPECT_EQ(objects.count(), 0);
    ASSERT_TRUE(waitForLoads(store));
    store.setOffsetX(40);
    store.autoPlaceIfNeeded(0); // a single object is never moved
    EXPECT_EQ(store.objects()[0].settings.offsetX, 40);
}

TEST(BedPlacement, ChoosingASmallerBedClampsEveryObject)
{
    AppStore store;
    const auto folder = freshFolder("printer");
    store.open(writeBox(folder / "block.stl", 40, 40, 10));
    ASSERT_TRUE(waitForLoads(store));
    store.setOffsetX(96.5);
    store.selectPrinter(*PrinterPreset::find("m5c")); // 220 mm bed: 110 − 20 − 1
    EXPECT_DOUBLE_EQ(store.objects()[0].settings.offsetX, 89);
    EXPECT_TRUE(store.needsSlice());
}
