/*
 * Builds one profile bundle from the installed vendors. The settings file is parsed first, since
 * its sections decide which vendor files are read; these are then added in section order. A
 * missing or unreadable file ends the load with a WrapperError, so no partly filled bundle is
 * returned.
 */
#include "DataDirectory.h"

#include "WrapperError.h"
#include "model/Error.h"

#include <system_error>

namespace quenlo {

namespace {

std::string readRequired(const std::filesystem::path& path, const char* what)
{
    std::error_code error;
    // With the error_code overload a failed lookup gives false, so a path that cannot be examined
    // is reported as missing too.
    if (!std::filesystem::is_regular_file(path, error))
        throw WrapperError(std::string("Error: ") + what + " " + path.string() + " is missing.");
    try {
        return readWholeFile(path);
    } catch (const vellomar::FileSystemError& failure) {
        throw WrapperError(std::string("Error: ") + what + " " + path.string() +
                           " could not be read: " + failure.what());
    }
}

} // namespace

ProfileBundle loadDataDirectory(const std::filesystem::path& dataDirectory)
{
    std::error_code error;
    if (!std::filesystem::is_directory(dataDirectory, error))
        throw WrapperError("Error: the data directory " + dataDirectory.string() + " does not exist.");

    const auto settings = parseIni(readRequired(dataDirectory / "PrusaSlicer.ini", "the settings file"));
    ProfileBundle bundle;
    bool anyVendor = false;
    for (const IniSection& section : settings) {
        if (section.type != "vendor" || section.name.empty())
            continue;
        anyVendor = true;
        const auto vendorFile = dataDirectory / "vendor" / (section.name + ".ini");
        bundle.add(parseIni(readRequired(vendorFile, "the vendor file")));
    }
    // Without this check, settings that name no vendor would give the caller an empty bundle.
    if (!anyVendor)
        throw WrapperError("Error: " + (dataDirectory / "PrusaSlicer.ini").string() +
                           " names no installed vendor bundle ([vendor:ID] section).");
    return bundle;
}

} // namespace quenlo
