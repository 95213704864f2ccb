/*
 * Works out how many CPUs the process may use, as the default thread count. usableCpuCount starts
 * from the affinity mask and lowers the count to the tightest quota found in the cgroup folders.
 * The two text parsers cover the two cgroup layouts and meet in quotaCpus, which does the
 * rounding. An empty optional means no limit throughout, while an affinity count of 0 means
 * unknown.
 */
#include "model/UsableCpus.h"

#include "model/detail/Cgroups.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vellomar {

namespace {

std::optional<unsigned> quotaCpus(long long quota, long long period) noexcept
{
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    // A quota of 150000 over a period of 100000 is 1.5 and gives 2 CPUs; 1000 over 100000 still
    // gives 1. The cap on the next line keeps a huge quotient from overflowing the conversion to
    // unsigned.
    const double cpus = std::ceil(static_cast<double>(quota) / static_cast<double>(period));
    return cpus >= 1e6 ? 1000000u : static_cast<unsigned>(std::max(1.0, cpus));
}

unsigned affinityCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed call returns 0, which usableCpuCount replaces with a quota or, failing that, 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// The tightest CPU quota on the folder and every folder above it.
std::optional<unsigned> quotaLimit(const detail::CgroupFolder& start)
{
    return detail::tightestLimit<unsigned>(start, [&](const std::string& folder) {
        // The folder's hierarchy decides the format: one file holding both numbers, or two files
        // with one each.
        if (start.unified)
            return detail::cpusFromCgroupMax(detail::readSmallFile(folder + "/cpu.max"));
        return detail::cpusFromCfsQuota(detail::readSmallFile(folder + "/cpu.cfs_quota_us"),
                                        detail::readSmallFile(folder + "/cpu.cfs_period_us"));
    });
}

} // namespace

namespace detail {

std::optional<unsigned> cpusFromCgroupMax(std::string_view text) noexcept
{
    // Trailing newlines and blanks go first, so that the period is the bare rest after the space.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    const auto space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view quota = text.substr(0, space);
    if (quota == "max")
        return std::nullopt;
    const auto quotaValue = detail::wholeNumber(quota);
    const auto periodValue = detail::wholeNumber(text.substr(space + 1));
    if (!quotaValue || !periodValue)
        return std::nullopt;
    return quotaCpus(*quotaValue, *periodValue);
}

std::optional<unsigned> cpusFromCfsQuota(std::string_view quota, std::string_view period) noexcept
{
    const auto quotaValue = detail::wholeNumber(quota);
    const auto periodValue = detail::wholeNumber(period);
    if (!quotaValue || !periodValue)
        return std::nullopt;
    return quotaCpus(*quotaValue, *periodValue);
}

} // namespace detail

unsigned usableCpuCount() noexcept
{
    unsigned count = affinityCount();
    // The function is noexcept, so anything thrown while reading must stop here. A limit already
    // applied from an earlier folder stays.
    try {
        for (const auto& folder : detail::cgroupFolders("cpu"))
            if (const auto limit = quotaLimit(folder); limit && (count == 0 || *limit < count))
                count = *limit;
    } catch (...) {
        // Unreadable cgroup files leave the affinity count.
    }
    return count == 0 ? 1 : count;
}

unsigned threadsFor(unsigned requested) noexcept { return requested != 0 ? requested : usableCpuCount(); }

} // namespace vellomar
