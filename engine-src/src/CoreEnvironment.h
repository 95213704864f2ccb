#pragma once
// Where the core is and the environment it runs in.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenlo {

// The variable that names the core executable instead of the PATH search.
inline constexpr const char* kCoreVariable = "VELLOMAR_CORE";
inline constexpr const char* kCoreName = "prusa-slicer";

// The core executable: the path in VELLOMAR_CORE when that variable is set and not empty (it must
// name an executable file), otherwise "prusa-slicer" searched on PATH. Throws WrapperError with a
// clear text when neither finds an executable.
std::filesystem::path locateCore();

struct CoreEnvironment {
    std::vector<std::string> variables; // "NAME=value"
    std::optional<std::string> note;    // a log line when the locale had to be replaced
};

// The wrapper's own environment for the core. The Debian core refuses to start when the locale
// the environment asks for (LC_ALL, LC_*, LANG) is not installed, so in that case LC_ALL is set to
// C.UTF-8 (or C where even that is missing). An installed locale is left as it is; the core reads
// and writes its numbers in the C locale either way.
CoreEnvironment coreEnvironment();

} // namespace quenlo
