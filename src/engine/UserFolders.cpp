/*
 * Resolves per-user folders from the environment and the password database, giving nothing rather
 * than a guess when no absolute path fits. cacheHome() and dataHome() go through underHome(),
 * which tries its variable first and asks home() only when that fails. home() passes both of its
 * candidates to chooseHome(), which alone decides what counts as a home. applyToEnvironment()
 * writes the same decisions back into the process environment.
 */
#include "engine/UserFolders.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vellomar::UserFolders {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value is refused here too, as its first character is the terminating null.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::string> passwordDatabaseHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is not an error to getpwuid_r(): it returns 0 and leaves `found`
    // null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    // pw_dir points into `buffer`, so the text is copied before the buffer goes away.
    return std::string(found->pw_dir);
}

std::optional<std::filesystem::path> underHome(const char* variable, const char* defaultFolder)
{
    if (std::optional<std::filesystem::path> chosen = absoluteVariable(variable))
        return chosen;
    if (std::optional<std::filesystem::path> folder = home())
        return *folder / defaultFolder;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> chooseHome(const char* homeVariable, const char* passwordHome)
{
    for (const char* candidate : {homeVariable, passwordHome}) {
        if (candidate == nullptr || candidate[0] != '/')
            continue;
        // Normalized before the root test, so that "/usr/.." is recognized as "/".
        const std::filesystem::path folder = std::filesystem::path(candidate).lexically_normal();
        std::error_code error;
        // With the error code, a folder that can't be examined counts as missing instead of
        // throwing.
        if (folder != "/" && std::filesystem::is_directory(folder, error))
            return folder;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> home()
{
    const std::optional<std::string> entry = passwordDatabaseHome();
    return chooseHome(std::getenv("HOME"), entry ? entry->c_str() : nullptr);
}

std::optional<std::filesystem::path> cacheHome() { return underHome("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> dataHome() { return underHome("XDG_DATA_HOME", ".local/share"); }

void applyToEnvironment()
{
    for (const char* name :
         {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '/')
            ::unsetenv(name);
    }
    const char* variable = std::getenv("HOME");
    const std::optional<std::filesystem::path> folder = home();
    // chooseHome() with only $HOME shows whether that value was accepted by itself. If it was,
    // both results are equal and HOME keeps its exact spelling.
    if (folder && (variable == nullptr || chooseHome(variable, nullptr) != folder))
        ::setenv("HOME", folder->c_str(), 1);
}

NoHomeError::NoHomeError(const char* variable)
    : Error(std::string("Vellomar Slicer has no folder to work in: there is no home folder. Set HOME, or ") + variable +
            ", to an absolute path.")
{
}

} // namespace vellomar::UserFolders
