/*
 * Works out where this process's cgroup files lie by joining two kernel tables. /proc/self/cgroup
 * gives the process's path within each hierarchy, and /proc/self/mountinfo tells where each
 * hierarchy is mounted and which part of it the mount shows. A folder is the mount point plus the
 * path below the mount's root. Tables that cannot be read yield an empty result, not an error.
 */
#include "model/detail/Cgroups.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace vellomar::detail {

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

} // namespace

std::string readSmallFile(const std::string& path)
{
    // Read as a stream up to a NUL byte, without asking for the size, which /proc files report as
    // 0.
    std::ifstream in(path);
    if (!in)
        return {};
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

std::optional<long long> wholeNumber(std::string_view text) noexcept
{
    // "100000\n" gives 100000 and "-1\n" gives -1, while "max\n" and "12 34" give none.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::vector<CgroupFolder> cgroupFolders(std::string_view v1Controller)
{
    std::vector<CgroupFolder> result;
    std::string unifiedPath;
    std::string controllerPath;
    bool haveUnified = false, haveController = false;
    std::istringstream membership(readSmallFile("/proc/self/cgroup"));
    for (std::string line; std::getline(membership, line);) {
        const auto first = line.find(':');
        // Only the first two colons separate, so a path may hold colons itself. "4:cpu,cpuacct:/a"
        // has the controllers "cpu,cpuacct"; "0::/a" has none, which marks the unified hierarchy.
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
                if (controller == v1Controller) {
                    controllerPath = path;
                    haveController = true;
                }
        }
    }
    std::istringstream mounts(readSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        // The number of optional fields before the dash varies, so the file system type, source
        // and options are counted from the dash.
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const auto fields = split(line.substr(0, dash), ' ');
        const auto tail = split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3)
            continue;
        const std::string& root = fields[3];
        const std::string& mountPoint = fields[4];
        // With the root "/docker/a", the path "/docker/a/x" becomes "/x"; a path that does not
        // start with the root is kept whole.
        auto relative = [&](const std::string& path) {
            if (root != "/" && path.compare(0, root.size(), root) == 0)
                return path.substr(root.size());
            return path;
        };
        if (tail[0] == "cgroup2" && haveUnified) {
            result.push_back({mountPoint + relative(unifiedPath), true});
        } else if (tail[0] == "cgroup" && haveController) {
            for (const auto& option : split(tail[2], ','))
                if (option == v1Controller) {
                    result.push_back({mountPoint + relative(controllerPath), false});
                    break;
                }
        }
    }
    return result;
}

} // namespace vellomar::detail
