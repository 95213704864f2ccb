#pragma once
// Helpers shared by the store tests: scratch files, generated model files, fake slicing engines,
// environment overrides and waiting on the event loop.

#include "store/AppStore.h"
#include "support/FakeEngine.h"
#include "support/TestFiles.h"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace vellomar::testing {

// The per-run scratch folder the test main sets up (and removes at the end).
inline std::filesystem::path& scratchRoot()
{
    static std::filesystem::path root;
    return root;
}

// A fresh folder inside the scratch root for one test.
inline std::filesystem::path freshFolder(const std::string& name)
{
    static int counter = 0;
    const std::filesystem::path folder = scratchRoot() / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs the event loop until `done` holds or the time runs out; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// Opens a 10 mm box for each name in `folder` and waits for all of them to load.
inline bool openBoxes(AppStore& store, const std::filesystem::path& folder, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        store.open(writeBox(folder / name, 10, 10, 10));
    return waitUntil([&] { return !store.isLoadingModel(); });
}

// Waits for every model to finish loading.
inline bool waitForLoads(const AppStore& store)
{
    return waitUntil([&] { return !store.isLoadingModel(); });
}

inline bool waitForSliceEnd(const AppStore& store, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return waitUntil([&] { return !store.isSlicing(); }, timeout);
}

#ifdef VELLOMAR_SOURCE_DIR
// The shipped sample model, and a fixture for slices with the real engine: the engine's profile
// bundle is found from the source tree, as when run from the repository top.
inline const std::filesystem::path sample =
    std::filesystem::path(VELLOMAR_SOURCE_DIR) / "samples" / "calibration-cube.stl";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef VELLOMAR_TEST_ENGINE
        GTEST_SKIP() << "the engine is not part of this build";
#else
        engine_.emplace("VELLOMAR_ENGINE", VELLOMAR_TEST_ENGINE);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(VELLOMAR_SOURCE_DIR);
#endif
    }
    void TearDown() override
    {
        if (!previous_.empty())
            std::filesystem::current_path(previous_);
    }
    std::optional<ScopedEnvironment> engine_;
    std::filesystem::path previous_;
};
#endif

} // namespace vellomar::testing
