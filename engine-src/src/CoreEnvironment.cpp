/*
 * Works out how the core is started: which executable runs and which environment entries it gets.
 * The lookup takes an explicitly named path first and otherwise walks PATH. The environment is a
 * copy of this process's own, changed only when its locale cannot be loaded, and a log note then
 * tells of the change.
 */
#include "CoreEnvironment.h"

#include "WrapperError.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace quenlo {

namespace {

bool isExecutableFile(const std::filesystem::path& path)
{
    // The error_code overload makes a failed lookup count as "not a file" instead of throwing, so
    // the PATH walk goes on.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

bool localeInstalled(const char* name)
{
    locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    freelocale(locale);
    return true;
}

// The locale name the environment asks for, for the log line.
std::string requestedLocale()
{
    // LC_ALL outranks the single categories and LANG is the last fallback; an empty value counts
    // as unset.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "C";
}

} // namespace

std::filesystem::path locateCore()
{
    const char* chosen = std::getenv(kCoreVariable);
    if (chosen != nullptr && *chosen != '\0') {
        // A bad explicit choice ends here and does not fall through to PATH, where a different
        // core could be found.
        if (!isExecutableFile(chosen))
            throw WrapperError(std::string("Error: ") + kCoreVariable + " names " + chosen +
                               ", which is not an executable file.");
        return chosen;
    }
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    // For "/a::/b" the walk tries /a, then ".", then /b, and ends at the entry with no colon after
    // it.
    while (true) {
        const std::size_t colon = directories.find(':');
        std::string_view directory = directories.substr(0, colon);
        // An empty entry means the current directory, as for execvp.
        std::filesystem::path candidate =
            std::filesystem::path(directory.empty() ? "." : std::string(directory)) / kCoreName;
        if (isExecutableFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        directories.remove_prefix(colon + 1);
    }
    throw WrapperError(std::string("Error: the core ") + kCoreName +
                       " was not found on PATH: install the prusa-slicer package (or set " + kCoreVariable + ").");
}

CoreEnvironment coreEnvironment()
{
    CoreEnvironment result;
    std::optional<std::string> replacement;
    // newlocale with "" resolves the name from this process's environment exactly as the core's
    // own setlocale(LC_ALL, "") will.
    if (!localeInstalled("")) {
        replacement = localeInstalled("C.UTF-8") ? "C.UTF-8" : "C";
        result.note =
            "Note: the locale " + requestedLocale() + " is not installed; the core runs with " + *replacement + ".";
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The old LC_ALL is left out so that the list ends with exactly one; LANG and the other
        // LC_* entries can stay because LC_ALL overrides them.
        if (replacement && std::strncmp(*entry, "LC_ALL=", 7) == 0)
            continue;
        result.variables.emplace_back(*entry);
    }
    if (replacement)
        result.variables.push_back("LC_ALL=" + *replacement);
    return result;
}

} // namespace quenlo
