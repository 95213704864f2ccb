#include "PrivateTempDir.h"

#include "WrapperError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlo {

namespace {

constexpr std::string_view kPrefix = "quenlo-slicer-engine.";
constexpr time_t kUnlockedGrace = time_t{60} * 60; // seconds

// Takes the lock that marks a folder as in use, without waiting; -1 when another wrapper holds it
// or the folder is gone (also when it went between opening and locking it).
int lockFolder(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat held = {};
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || fstat(descriptor, &held) != 0 || held.st_nlink == 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Removes the private folders that wrappers killed outright (SIGKILL, the OOM killer) left in
// `base`: this user's folders of our naming, unchanged for an hour, whose lock no running wrapper
// holds. They can hold a welded copy of a whole plate.
void sweepStaleFolders(const std::string& base)
{
    DIR* folder = opendir(base.c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kPrefix))
            continue;
        const std::string path = base + "/" + std::string(name);
        struct stat status = {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid())
            continue;
        // Wrappers of earlier versions kept no lock: a folder of theirs is left alone for an hour.
        if (time(nullptr) - status.st_mtime < kUnlockedGrace)
            continue;
        const int descriptor = lockFolder(path);
        if (descriptor < 0)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        close(descriptor);
    }
    closedir(folder);
}

} // namespace

PrivateTempDir::PrivateTempDir()
{
    const char* variable = std::getenv("TMPDIR");
    const std::string base = (variable != nullptr && *variable != '\0') ? variable : "/tmp";
    sweepStaleFolders(base);
    // A sweep by another wrapper may remove the new folder before it is locked; a fresh one is made.
    for (int attempt = 0; attempt < 8 && lock_ < 0; ++attempt) {
        std::string pattern = base + "/" + std::string(kPrefix) + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw WrapperError("Error: no private working folder could be made in " + base + ": " +
                               std::strerror(errno));
        lock_ = lockFolder(pattern);
        path_ = pattern;
    }
    if (lock_ < 0)
        throw WrapperError("Error: no private working folder could be kept in " + base + ".");
}

PrivateTempDir::~PrivateTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (lock_ >= 0)
        close(lock_);
}

} // namespace quenlo
