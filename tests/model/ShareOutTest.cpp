#include "model/ShareOut.h"
#include "model/WorkCrew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vellomar;

namespace {

// Job 3 fails; the others take a while, so that the ones not yet started when it fails are many
// even when the failing thread waits for a CPU between its throw and its catch.
auto failingAtJob3(std::atomic<int>& started)
{
    return [&started](std::size_t job) {
        ++started;
        if (job == 3)
            throw std::runtime_error("job 3");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
}

} // namespace

TEST(ShareOut, EveryJobRunsExactlyOnceWithAWorkerPerThread)
{
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(97)}) {
            std::vector<std::atomic<int>> runs(count);
            std::atomic<int> workers{0};
            shareOut(count, threads, [&] {
                ++workers;
                return [&runs](std::size_t job) { ++runs[job]; };
            });
            for (std::size_t job = 0; job < count; ++job)
                EXPECT_EQ(runs[job].load(), 1) << threads << " threads, job " << job << " of " << count;
            // Never more workers than threads or jobs; the calling thread always makes one.
            EXPECT_GE(workers.load(), 1);
            EXPECT_LE(workers.load(), std::max<int>(1, static_cast<int>(std::min<std::size_t>(threads, count))));
        }
    }
}

TEST(ShareOut, AFailingJobStopsTheRestAndItsExceptionReachesTheCaller)
{
    std::atomic<int> started{0};
    EXPECT_THROW(shareOut(10000, 4, [&] { return failingAtJob3(started); }), std::runtime_error);
    EXPECT_LT(started.load(), 1000);
}

TEST(WorkCrew, EveryJobOfEveryRoundRunsExactlyOnce)
{
    for (const unsigned threads : {1u, 2u, 8u}) {
        WorkCrew crew(threads);
        for (int round = 0; round < 40; ++round) {
            // Rounds in quick succession, and now and then after the crew has gone to sleep.
            if (round % 10 == 9)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(97)}) {
                std::vector<std::atomic<int>> runs(count);
                crew.run(count, [&runs](std::size_t job) { ++runs[job]; });
                for (std::size_t job = 0; job < count; ++job)
                    ASSERT_EQ(runs[job].load(), 1) << threads << " threads, round " << round << ", job " << job;
            }
        }
    }
}

TEST(WorkCrew, AFailingJobStopsTheRoundAndTheNextRoundRunsWhole)
{
    WorkCrew crew(4);
    std::atomic<int> started{0};
    EXPECT_THROW(crew.run(10000, failingAtJob3(started)), std::runtime_error);
    EXPECT_LT(started.load(), 1000);

    std::atomic<int> done{0};
    crew.run(500, [&](std::size_t) { ++done; });
    EXPECT_EQ(done.load(), 500);
}
