/*
 * Checks the CPU count drawn from cgroup quota texts and from the affinity mask. The quota
 * functions get their texts directly, while the mask test narrows the real mask of its own thread
 * and then restores it.
 */
#include "model/UsableCpus.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string_view>

namespace vellomar {
namespace {

TEST(UsableCpus, CgroupQuotaTexts)
{
    struct Case {
        std::string_view text;
        std::optional<unsigned> cpus;
    };
    // Quota divided by period is rounded up: 150000 / 100000 = 1.5 gives 2. Text without a usable
    // quota and period gives no count.
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2u},
        {"150000 100000", 2u},
        {"50000 100000\n", 1u},
        {"100000", std::nullopt},
        {"abc 100000", std::nullopt},
        {"", std::nullopt},
        {"-1 100000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::cpusFromCgroupMax(c.text), c.cpus) << c.text;
    EXPECT_EQ(detail::cpusFromCfsQuota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(detail::cpusFromCfsQuota("300000\n", "100000\n"), 3u);
    EXPECT_EQ(detail::cpusFromCfsQuota("250000\n", "100000\n"), 3u);
    EXPECT_EQ(detail::cpusFromCfsQuota("", "100000\n"), std::nullopt);
}

// The count follows the affinity mask of the calling thread, as taskset sets it for a process.
TEST(UsableCpus, FollowsTheAffinityMask)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&original));
    EXPECT_GE(usableCpuCount(), 1u);
    EXPECT_LE(usableCpuCount(), allowed);

    int first = 0;
    // Only a CPU from the original mask is sure to be accepted below, and CPU 0 need not be in it.
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableCpuCount(), 1u);
    // Zero asks for the usable count; an explicit number is kept even above it.
    EXPECT_EQ(threadsFor(0), 1u);
    EXPECT_EQ(threadsFor(3), 3u);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

} // namespace
} // namespace vellomar
