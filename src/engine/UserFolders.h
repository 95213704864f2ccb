#pragma once
// The per-user base folders by the XDG Base Directory rules. An XDG_*_HOME variable counts only when
// it holds an absolute path (a relative one is invalid and ignored); otherwise the folder is the
// default under the home folder. The home folder is $HOME, else the user's entry in the password
// database, whichever first is an absolute path to an existing folder other than "/"; without one
// there is no home, so nothing is ever placed at the root of the file system ("/.cache") or in the
// working folder. Read anew on every call; plain POSIX.

#include "model/Error.h"

#include <filesystem>
#include <optional>

namespace vellomar::UserFolders {

std::optional<std::filesystem::path> home();
// The rule behind home(), given $HOME and the password database's home folder (null: none).
std::optional<std::filesystem::path> chooseHome(const char* homeVariable, const char* passwordHome);
// $XDG_CACHE_HOME, else <home>/.cache.
std::optional<std::filesystem::path> cacheHome();
// $XDG_DATA_HOME, else <home>/.local/share.
std::optional<std::filesystem::path> dataHome();

// Makes the process environment say what these rules say, for the libraries that read it
// themselves (Qt's preferences, caches and standard paths): XDG_CACHE_HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR holding a relative path are removed, and HOME
// is set to home() when it names no usable home but the password database does. Call it at the
// start of main(), before any thread exists.
void applyToEnvironment();

// No caches or application-support folder could be found.
class NoHomeError : public Error {
public:
    // `variable` names the XDG variable that would have given the folder.
    explicit NoHomeError(const char* variable);
};

} // namespace vellomar::UserFolders
