#include "model/Error.h"

#include <cstring>

namespace vellomar {

namespace {
std::string describe(const std::filesystem::path& path, int errorNumber)
{
    // strerror_r (GNU form) is thread-safe; imports run on several threads at once.
    char buffer[256];
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return "“" + path.filename().string() + "”: " + text;
}
} // namespace

FileSystemError::FileSystemError(const std::filesystem::path& path, int errorNumber)
    : Error(describe(path, errorNumber))
    , path_(path)
    , errorNumber_(errorNumber)
{
}

} // namespace vellomar
