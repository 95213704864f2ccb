#pragma once
// How many threads a parallel part of the program should run: the CPUs this process may use. That is
// the CPUs in its affinity mask (taskset, a container's cpuset), further limited by a cgroup CPU
// quota where one is set (rounded up). std::thread::hardware_concurrency() counts every CPU of the
// machine and ignores both, so on a laptop pinned to 2 CPUs it would still start 16 threads.

#include <optional>
#include <string_view>

namespace vellomar {

// At least 1. Reads the affinity mask and the cgroup files on every call (a few microseconds), so a
// process moved to other CPUs while it runs follows the move.
unsigned usableCpuCount() noexcept;

// `requested` when it is not 0, otherwise usableCpuCount().
unsigned threadsFor(unsigned requested) noexcept;

namespace detail {
// The CPUs a cgroup v2 "cpu.max" text allows ("max 100000" or "150000 100000"): the quota divided by
// the period, rounded up; none for "max" or text that is not two numbers.
std::optional<unsigned> cpusFromCgroupMax(std::string_view text) noexcept;
// The same for cgroup v1's two files: a quota of -1 (or not positive) means no limit.
std::optional<unsigned> cpusFromCfsQuota(std::string_view quota, std::string_view period) noexcept;
} // namespace detail

} // namespace vellomar
