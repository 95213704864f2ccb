// End to end with the real engine: the shipped sample model sliced through the store.
#include "StoreTestSupport.h"

#include "engine/EngineRunner.h"
#include "gcode/GCodeDocument.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vellomar;
using namespace vellomar::testing;
using namespace std::chrono_literals;

TEST_F(EndToEnd, SampleSlicesIntoAPreview)
{
    AppStore store;
    store.open(sample);
    ASSERT_TRUE(waitForLoads(store));
    store.slice();
    ASSERT_TRUE(waitForSliceEnd(store, 120s));
    ASSERT_FALSE(store.errorMessage()) << store.errorMessage()->toStdString();
    ASSERT_NE(store.gcode(), nullptr);
    const GCodeDocument& document = *store.gcode();
    // 20 mm at 0.2 mm layers; the engine may add a layer or a few for its own features.
    EXPECT_GE(document.layers.size(), 95u);
    EXPECT_LE(document.layers.size(), 110u);
    EXPECT_EQ(store.layerIndex(), static_cast<double>(document.layers.size()));
    EXPECT_GT(document.totalSegments, 1000);
    EXPECT_TRUE(document.formattedTime());
    EXPECT_TRUE(document.filamentMass(1.24));
    // The last extruding layer tops the 20 mm cube (the end code may lift the nozzle further).
    const auto top = std::find_if(document.layers.rbegin(), document.layers.rend(),
                                  [](const GCodeLayer& layer) { return !layer.extrusions.empty(); });
    ASSERT_NE(top, document.layers.rend());
    EXPECT_NEAR(top->z, 20.0f, 0.3f);
    // Half way up only the cube is printed, and it sits at the bed centre (the display frame's
    // origin): every extrusion lies within its 20 × 20 mm footprint.
    for (const GCodeSegment& segment : document.layers[document.layers.size() / 2].extrusions)
        for (const Vec3f& point : {segment.a, segment.b}) {
            EXPECT_LE(std::abs(point.x), 10.5f);
            EXPECT_LE(std::abs(point.z), 10.5f);
        }
    EXPECT_EQ(store.gcodeURL(), EngineRunner::outputURL("calibration-cube"));
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Reading toolpaths"));
    EXPECT_TRUE(store.lastSliceSeconds());
}
