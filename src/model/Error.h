#pragma once
// The one root of every failure that reaches the user. what() is the exact text the window shows.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vellomar {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& userText)
        : std::runtime_error(userText)
    {
    }
    const char* userText() const noexcept { return what(); }
};

// A file-system failure (missing file, no permission, I/O error). It is never wrapped by the
// subsystems' own error types: its text is the system's own description of the failure.
class FileSystemError : public Error {
public:
    FileSystemError(const std::filesystem::path& path, int errorNumber);
    // The path names something that is not a regular file; `what` says what it is ("a named pipe").
    // Its error number is ENODEV, what mapping such a file gives.
    static FileSystemError notAFile(const std::filesystem::path& path, const std::string& what);
    const std::filesystem::path& path() const noexcept { return path_; }
    int errorNumber() const noexcept { return errorNumber_; }

private:
    FileSystemError(const std::filesystem::path& path, int errorNumber, const std::string& text);

    std::filesystem::path path_;
    int errorNumber_;
};

} // namespace vellomar
