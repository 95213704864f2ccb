/*
 * Turns a file-system failure into the sentence the user reads, and keeps the path and errno value
 * beside it for callers. The text names the file without its folders.
 */
#include "model/Error.h"

#include <cerrno>
#include <cstring>

namespace vellomar {

namespace {
std::string describe(const std::filesystem::path& path, int errorNumber)
{
    // strerror_r (GNU form) is thread-safe; imports run on several threads at once.
    char buffer[256];
    // The GNU form may return a static string and leave the buffer untouched, so only the returned
    // pointer is used.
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

FileSystemError::FileSystemError(const std::filesystem::path& path, int errorNumber, const std::string& text)
    : Error(text)
    , path_(path)
    , errorNumber_(errorNumber)
{
}

FileSystemError FileSystemError::notAFile(const std::filesystem::path& path, const std::string& what)
{
    return FileSystemError(path, ENODEV,
                           "“" + path.filename().string() + "” is " + what + ", not a file that can be opened.");
}

} // namespace vellomar
