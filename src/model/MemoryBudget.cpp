/*
 * Works out how much memory the process may use and turns it into limits on a model's size.
 * Physical memory, where it can be read, is the starting figure; cgroup limits and the
 * address-space limit can then only lower it. Half of the result is divided by the per-triangle
 * and per-vertex costs.
 */
#include "model/MemoryBudget.h"

#include "model/detail/Cgroups.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace vellomar {

ModelBudget ModelBudget::forMemory(std::uint64_t bytes) noexcept
{
    ModelBudget budget;
    // Each quotient spends the whole amount on one kind: 8 GiB gives 10,737,418 triangles or
    // 42,949,672 vertices.
    budget.maxTriangles = bytes / kChainBytesPerTriangle;
    budget.maxVertices = bytes / kChainBytesPerVertex;
    budget.maxTextBytes = bytes;
    return budget;
}

ModelBudget ModelBudget::ofThisComputer() noexcept
{
    static const ModelBudget budget = forMemory(usableMemoryBytes() / 2);
    return budget;
}

namespace detail {

std::optional<std::uint64_t> memoryLimitFromCgroup(std::string_view text) noexcept
{
    const auto value = wholeNumber(text);
    if (!value || *value <= 0)
        return std::nullopt;
    // v1 says "no limit" with the largest page-aligned 64-bit number; anything past an exabyte is
    // no limit either way.
    if (static_cast<std::uint64_t>(*value) >= (std::uint64_t(1) << 60))
        return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

} // namespace detail

std::uint64_t usableMemoryBytes() noexcept
{
    std::uint64_t bytes = 0;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    auto tighten = [&](std::uint64_t limit) {
        // While bytes is 0 nothing is known yet, so the first limit is taken as it is; a limit of
        // 0 is ignored.
        if (limit > 0 && (bytes == 0 || limit < bytes))
            bytes = limit;
    };
    // Building the paths can allocate and throw, and an exception leaving this noexcept function
    // would end the process.
    try {
        for (const auto& folder : detail::cgroupFolders("memory")) {
            const auto limit = detail::tightestLimit<std::uint64_t>(folder, [&](const std::string& path) {
                return detail::memoryLimitFromCgroup(
                    detail::readSmallFile(path + (folder.unified ? "/memory.max" : "/memory.limit_in_bytes")));
            });
            if (limit)
                tighten(*limit);
        }
    } catch (...) {
        // Unreadable cgroup files leave the physical memory.
    }
    rlimit addressSpace{};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
        tighten(static_cast<std::uint64_t>(addressSpace.rlim_cur));
    // Nothing readable at all: assume a small computer rather than none.
    return bytes != 0 ? bytes : std::uint64_t(2) << 30;
}

} // namespace vellomar
