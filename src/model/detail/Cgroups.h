#pragma once
// Internal to the model library: finding the cgroup folders that may limit this process, for the
// CPU count (UsableCpus) and the memory budget (MemoryBudget).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::detail {

// One cgroup hierarchy the process belongs to: its folder there, and whether it is the unified (v2)
// hierarchy.
struct CgroupFolder {
    std::string folder;
    bool unified = false;
};

// The folders of the hierarchies that can carry the limit: the unified one, and the v1 one with
// the controller `v1Controller` ("cpu", "memory"). Mount roots are honoured, so a container that
// sees its own cgroup as the root of the mount finds its files.
std::vector<CgroupFolder> cgroupFolders(std::string_view v1Controller);

// The smallest limit that `limitIn` finds in the folder or any folder above it, up to the mount
// point; limitIn reads one folder and gives its limit, or none.
template <class T>
std::optional<T> tightestLimit(const CgroupFolder& start,
                               const std::function<std::optional<T>(const std::string&)>& limitIn)
{
    std::optional<T> tightest;
    std::string folder = start.folder;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    for (int depth = 0; depth < 64 && !folder.empty(); ++depth) {
        const std::optional<T> limit = limitIn(folder);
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

// A small text file's contents, or an empty text when it cannot be read.
std::string readSmallFile(const std::string& path);

// A whole decimal number, trailing line feeds and spaces allowed; none for anything else.
std::optional<long long> wholeNumber(std::string_view text) noexcept;

} // namespace vellomar::detail
