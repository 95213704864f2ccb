#include "model/UsableCpus.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellomar {

namespace {

std::optional<long long> wholeNumber(std::string_view text) noexcept
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<unsigned> quotaCpus(long long quota, long long period) noexcept
{
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    const double cpus = std::ceil(static_cast<double>(quota) / static_cast<double>(period));
    return cpus >= 1e6 ? 1000000u : static_cast<unsigned>(std::max(1.0, cpus));
}

std::string readSmallFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

unsigned affinityCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// One cgroup hierarchy the process belongs to: where it is mounted and the process's folder in it.
struct CgroupFolder {
    std::string folder;
    bool unified = false;
};

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

// The folders of the hierarchies that can limit CPU time: the unified (v2) one, and the v1 one that
// carries the "cpu" controller. Mount roots are honoured, so a container that sees its own cgroup as
// the root of the mount finds its files.
std::vector<CgroupFolder> cpuCgroupFolders()
{
    std::vector<CgroupFolder> result;
    std::string unifiedPath;
    std::string cpuPath;
    bool haveUnified = false, haveCpu = false;
    std::istringstream membership(readSmallFile("/proc/self/cgroup"));
    for (std::string line; std::getline(membership, line);) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            unifiedPath = path;
            haveUnified = true;
        } else {
            for (const auto& controller : split(controllers, ','))
                if (controller == "cpu") {
                    cpuPath = path;
                    haveCpu = true;
                }
        }
    }
    std::istringstream mounts(readSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const auto fields = split(line.substr(0, dash), ' ');
        const auto tail = split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3)
            continue;
        const std::string& root = fields[3];
        const std::string& mountPoint = fields[4];
        auto relative = [&](const std::string& path) {
            if (root != "/" && path.compare(0, root.size(), root) == 0)
                return path.substr(root.size());
            return path;
        };
        if (tail[0] == "cgroup2" && haveUnified) {
            result.push_back({mountPoint + relative(unifiedPath), true});
        } else if (tail[0] == "cgroup" && haveCpu) {
            for (const auto& option : split(tail[2], ','))
                if (option == "cpu") {
                    result.push_back({mountPoint + relative(cpuPath), false});
                    break;
                }
        }
    }
    return result;
}

// The tightest quota on the folder and every folder above it, up to the mount point.
std::optional<unsigned> quotaLimit(const CgroupFolder& start)
{
    std::optional<unsigned> tightest;
    std::string folder = start.folder;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    for (int depth = 0; depth < 64 && !folder.empty(); ++depth) {
        std::optional<unsigned> limit;
        if (start.unified)
            limit = detail::cpusFromCgroupMax(readSmallFile(folder + "/cpu.max"));
        else
            limit = detail::cpusFromCfsQuota(readSmallFile(folder + "/cpu.cfs_quota_us"),
                                             readSmallFile(folder + "/cpu.cfs_period_us"));
        if (limit && (!tightest || *limit < *tightest))
            tightest = limit;
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        folder.resize(slash);
        if (folder == "/sys/fs/cgroup")
            break;
    }
    return tightest;
}

} // namespace

namespace detail {

std::optional<unsigned> cpusFromCgroupMax(std::string_view text) noexcept
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    const auto space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view quota = text.substr(0, space);
    if (quota == "max")
        return std::nullopt;
    const auto quotaValue = wholeNumber(quota);
    const auto periodValue = wholeNumber(text.substr(space + 1));
    if (!quotaValue || !periodValue)
        return std::nullopt;
    return quotaCpus(*quotaValue, *periodValue);
}

std::optional<unsigned> cpusFromCfsQuota(std::string_view quota, std::string_view period) noexcept
{
    const auto quotaValue = wholeNumber(quota);
    const auto periodValue = wholeNumber(period);
    if (!quotaValue || !periodValue)
        return std::nullopt;
    return quotaCpus(*quotaValue, *periodValue);
}

} // namespace detail

unsigned usableCpuCount() noexcept
{
    unsigned count = affinityCount();
    try {
        for (const auto& folder : cpuCgroupFolders())
            if (const auto limit = quotaLimit(folder); limit && (count == 0 || *limit < count))
                count = *limit;
    } catch (...) {
        // Unreadable cgroup files leave the affinity count.
    }
    return count == 0 ? 1 : count;
}

unsigned threadsFor(unsigned requested) noexcept { return requested != 0 ? requested : usableCpuCount(); }

} // namespace vellomar
