#include "engine/SliceOutput.h"

#include "model/Uuid.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view workingPrefix = ".slice-";
constexpr std::string_view lockSuffix = ".lock";

std::string errorText(int errorNumber)
{
    char buffer[256];
    return strerror_r(errorNumber, buffer, sizeof buffer);
}

// Takes an exclusive lock on the file at `path` without waiting; -1 with EWOULDBLOCK while another
// process holds it. The lock counts only while `path` still names the locked file: a holder removes
// the file before it lets go, so a lock taken on a file that has meanwhile been removed is retried.
int lockFile(const fs::path& path, int flags, bool create)
{
    while (true) {
        const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (descriptor < 0)
            return -1;
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return -1;
        }
        struct stat held = {};
        struct stat named = {};
        if (::fstat(descriptor, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return descriptor;
        ::close(descriptor);
        if (!create) {
            errno = ENOENT;
            return -1;
        }
    }
}

void closeQuietly(int& descriptor)
{
    if (descriptor >= 0)
        (void)::close(descriptor);
    descriptor = -1;
}

bool isWorkingFolderName(const std::string& name) { return name.starts_with(workingPrefix); }

bool isLockFileName(const std::string& name)
{
    return name.size() > 1 + lockSuffix.size() && name.front() == '.' && name.ends_with(".gcode.lock");
}

// The temporary names the engine and the package writer use beside their outputs.
bool isTemporaryFileName(const std::string& name)
{
    static const std::regex partialPackage(
        R"(\..*\.3mf\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.partial(\.[A-Za-z0-9]{6})?)");
    return name.ends_with(".gcode.tmp") || std::regex_match(name, partialPackage);
}

// These names carry no lock, and a slice of another version may be writing one right now: only a
// file nobody has written to for an hour counts as left behind.
bool untouchedForAWhile(const fs::directory_entry& entry)
{
    std::error_code error;
    const auto written = entry.last_write_time(error);
    return !error && fs::file_time_type::clock::now() - written > std::chrono::hours(1);
}

} // namespace

SliceOutputError SliceOutputError::busy(const fs::path& gcode)
{
    return SliceOutputError(Kind::busy, "Another slice is writing “" + gcode.filename().string() +
                                            "” right now. Wait for it to finish, then slice again.");
}

SliceOutputError SliceOutputError::folderUnusable(const fs::path& folder, int errorNumber)
{
    return SliceOutputError(Kind::folderUnusable, "The output folder “" + folder.string() +
                                                      "” can’t be used: " + errorText(errorNumber) + ".");
}

SliceOutput::SliceOutput(fs::path gcodeURL)
    : gcodeURL_(std::move(gcodeURL))
    , packageURL_(fs::path(gcodeURL_).replace_extension(".3mf"))
{
    const fs::path folder = gcodeURL_.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw SliceOutputError::folderUnusable(folder, error.value());

    std::string lockName = ".";
    lockName.append(gcodeURL_.filename().string()).append(lockSuffix);
    lockFile_ = folder / lockName;
    lockDescriptor_ = lockFile(lockFile_, O_RDWR, true);
    if (lockDescriptor_ < 0) {
        if (errno == EWOULDBLOCK)
            throw SliceOutputError::busy(gcodeURL_);
        throw SliceOutputError::folderUnusable(folder, errno);
    }

    // A sweep by another run may remove a new working folder before its lock is taken; a fresh one
    // is made then.
    int failure = 0;
    for (int attempt = 0; attempt < 8 && workingDescriptor_ < 0; ++attempt) {
        working_ = folder / (std::string(workingPrefix) + Uuid::generate().toString());
        if (::mkdir(working_.c_str(), 0700) != 0) {
            failure = errno;
            break;
        }
        workingDescriptor_ = lockFile(working_, O_RDONLY | O_DIRECTORY, false);
        failure = errno;
    }
    if (workingDescriptor_ < 0) {
        fs::remove(working_, error);
        fs::remove(lockFile_, error);
        closeQuietly(lockDescriptor_);
        throw SliceOutputError::folderUnusable(folder, failure);
    }
}

SliceOutput::~SliceOutput()
{
    std::error_code ignored;
    fs::remove_all(working_, ignored);
    closeQuietly(workingDescriptor_);
    // Removed while still held, so a run that opened the old file retries on a fresh one.
    fs::remove(lockFile_, ignored);
    closeQuietly(lockDescriptor_);
}

void SliceOutput::publishPackage() const
{
    if (::rename(workingPackage().c_str(), packageURL_.c_str()) != 0)
        throw FileSystemError(packageURL_, errno);
}

void SliceOutput::publishGCode() const
{
    if (::rename(workingGCode().c_str(), gcodeURL_.c_str()) != 0)
        throw FileSystemError(gcodeURL_, errno);
}

void SliceOutput::sweep(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        if (isWorkingFolderName(name)) {
            int descriptor = lockFile(entry.path(), O_RDONLY | O_DIRECTORY, false);
            if (descriptor >= 0)
                fs::remove_all(entry.path(), ignored);
            closeQuietly(descriptor);
        } else if (isLockFileName(name)) {
            int descriptor = lockFile(entry.path(), O_RDWR, false);
            if (descriptor >= 0)
                fs::remove(entry.path(), ignored);
            closeQuietly(descriptor);
        } else if (isTemporaryFileName(name) && entry.is_regular_file(ignored) && untouchedForAWhile(entry)) {
            fs::remove(entry.path(), ignored);
        }
    }
}

} // namespace vellomar
