/*
 * Turns a core's capabilities into line-based text and back, and moves that text to and from one
 * file per core path. A stamp and a folder are the inputs: loading reads the file and leaves all
 * judgement of its bytes to the parser, while storing writes what the serializer builds.
 * Serializer and parser must agree on the order and spelling of the lines, so a change to one
 * needs the same change in the other. A missing, damaged or foreign file gives an empty optional,
 * and a failed store is silent.
 */
#include "CapabilityCache.h"

#include "model/TextScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quenlo {

namespace {

// The parser compares this line whole, so a new number here makes it reject the files written
// under the old one.
constexpr std::string_view kFirstLine = "quenlo-core-capabilities 1";
// Far more than any core's keys take (about 20 KB for PrusaSlicer 2.5).
constexpr std::size_t kLargestFile = std::size_t(4) << 20;

// 64-bit FNV-1a, used for both the file name and the checksum. Its results end up on disk, so they
// must stay the same between runs and builds, which std::hash does not promise.
std::uint64_t fnv1a(std::string_view bytes) noexcept
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // Without the cast, a signed char of 0x80 or more would be sign-extended and flip the
        // upper 56 bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hex(std::uint64_t value)
{
    // Sixteen digits and the terminating zero. The padding keeps the width fixed: 255 becomes
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// An absolute folder other than the root that exists.
std::optional<std::filesystem::path> usableHome(const char* candidate)
{
    // Null is an unset variable; an empty one fails the second test, as its first character is the
    // terminator.
    if (candidate == nullptr || candidate[0] != '/')
        return std::nullopt;
    // Normalised before the root test, so that "/home/.." is recognised as "/".
    const std::filesystem::path folder = std::filesystem::path(candidate).lexically_normal();
    std::error_code error;
    if (folder == "/" || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> homeFolder()
{
    if (auto home = usableHome(std::getenv("HOME")))
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found` null,
    // so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return usableHome(found->pw_dir);
}

// Takes the next line of `text` (without its line feed); false at the end or on a line without one.
bool nextLine(std::string_view& text, std::string_view& line)
{
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// Takes one line of the form name, space, value: "size 120" with the name "size" gives "120". The
// length is tested first so that line[name.size()] stays in range. A line that does not match is
// consumed all the same, so callers give up on false.
bool takeField(std::string_view& text, std::string_view name, std::string_view& value)
{
    std::string_view line;
    if (!nextLine(text, line) || line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ')
        return false;
    value = line.substr(name.size() + 1);
    return true;
}

// Refusing negative numbers here lets the caller cast the size to an unsigned type without
// wrapping.
bool takeNumber(std::string_view& text, std::string_view name, std::int64_t& value)
{
    std::string_view field;
    return takeField(text, name, field) && vellomar::text::parseInt64(field, value) && value >= 0;
}

// Only the path is hashed, so a core updated in place replaces its old file instead of adding
// another. Should two paths share a hash, the parser's comparison of the full path tells them
// apart.
std::string fileName(const CoreStamp& stamp) { return "core-" + hex(fnv1a(stamp.path)) + ".keys"; }

} // namespace

std::optional<CoreStamp> stampOf(const std::filesystem::path& core)
{
    // stat follows symbolic links, so replacing the target changes the stamp even though the path
    // stays the same.
    struct stat info {};
    if (stat(core.c_str(), &info) != 0)
        return std::nullopt;
    return CoreStamp{core.string(), static_cast<std::uintmax_t>(info.st_size), info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec};
}

std::optional<std::filesystem::path> capabilityCacheFolder()
{
    std::optional<std::filesystem::path> cache;
    if (const char* variable = std::getenv("XDG_CACHE_HOME"); variable != nullptr && variable[0] == '/')
        cache = std::filesystem::path(variable);
    else if (const auto home = homeFolder())
        cache = *home / ".cache";
    if (!cache)
        return std::nullopt;
    return *cache / "Vellomar Slicer" / ".engine";
}

std::string serializeCapabilities(const CoreStamp& stamp, const CoreCapabilities& capabilities)
{
    // Views into `capabilities`, sorted so that equal sets of keys give the same bytes whatever
    // order the container yields.
    std::vector<std::string_view> keys(capabilities.keys.begin(), capabilities.keys.end());
    std::sort(keys.begin(), keys.end());
    std::string text(kFirstLine);
    text += "\npath " + stamp.path;
    text += "\nsize " + std::to_string(stamp.size);
    text += "\nmodified " + std::to_string(stamp.modifiedSeconds) + " " + std::to_string(stamp.modifiedNanoseconds);
    text += "\nversion " + capabilities.version;
    text += "\nkeys " + std::to_string(keys.size()) + "\n";
    for (std::string_view key : keys) {
        text += key;
        text += '\n';
    }
    // The hash is taken before the append, so it covers the text up to and including the line feed
    // before "check".
    text += "check " + hex(fnv1a(text)) + "\n";
    return text;
}

std::optional<CoreCapabilities> parseCapabilities(std::string_view text, const CoreStamp& stamp)
{
    // The checksum covers everything before its own line, so any damaged byte shows.
    const std::size_t check = text.rfind("check ");
    // The search runs from the end because a key might contain the same word, while the hex digits
    // after the real one cannot. Comparing the whole tail also rejects anything appended after the
    // checksum line.
    if (check == std::string_view::npos || (check > 0 && text[check - 1] != '\n') ||
        text.substr(check) != "check " + hex(fnv1a(text.substr(0, check))) + "\n")
        return std::nullopt;
    std::string_view rest = text.substr(0, check);

    std::string_view line, path;
    std::int64_t size = 0, keyCount = 0;
    // Each call takes a line off `rest`, so the order of these operands is the order of the lines
    // in the file.
    if (!nextLine(rest, line) || line != kFirstLine || !takeField(rest, "path", path) || path != stamp.path ||
        !takeNumber(rest, "size", size) || static_cast<std::uintmax_t>(size) != stamp.size)
        return std::nullopt;
    std::string_view modified;
    // Compared as text, which also works for times before 1970, whose negative seconds takeNumber
    // would refuse.
    if (!takeField(rest, "modified", modified) ||
        modified != std::to_string(stamp.modifiedSeconds) + " " + std::to_string(stamp.modifiedNanoseconds))
        return std::nullopt;
    // The version may be empty, so its line is read as it is.
    if (!nextLine(rest, line) || !line.starts_with("version "))
        return std::nullopt;
    CoreCapabilities capabilities;
    capabilities.version = std::string(line.substr(8));
    if (!takeNumber(rest, "keys", keyCount))
        return std::nullopt;
    while (nextLine(rest, line)) {
        if (line.empty())
            return std::nullopt;
        capabilities.keys.emplace(line);
    }
    // "keys 3" followed by two key lines is refused here.
    if (!rest.empty() || static_cast<std::int64_t>(capabilities.keys.size()) != keyCount)
        return std::nullopt;
    return capabilities;
}

std::optional<CoreCapabilities> loadCapabilities(const std::filesystem::path& folder, const CoreStamp& stamp)
{
    const std::filesystem::path path = folder / fileName(stamp);
    // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from
    // hanging if a FIFO is there.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    // Checked on the open descriptor, so the answers concern the very file that is read, and the
    // size is bounded before memory is taken for it.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= kLargestFile) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = read(descriptor, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // If the file shrank meanwhile, only the bytes really read are kept.
        text.resize(done);
    }
    close(descriptor);
    // A file that could not be used leaves `text` empty, which the parser refuses for want of a
    // checksum line.
    return parseCapabilities(text, stamp);
}

void storeCapabilities(const std::filesystem::path& folder, const CoreStamp& stamp,
                       const CoreCapabilities& capabilities) noexcept
{
    try {
        if (stamp.path.find('\n') != std::string::npos)
            return; // could never be read back
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        // The last folder is made separately so that it has its private mode from the start. An
        // error from the parents is ignored above because this call then fails as well.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        const std::string text = serializeCapabilities(stamp, capabilities);
        // The temporary file sits in the same folder because rename replaces a file atomically
        // only within one file system. mkostemp writes the chosen name over the six X's in this
        // string.
        std::string temporary = (folder / (fileName(stamp) + ".XXXXXX")).string();
        const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
        if (descriptor < 0)
            return;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // close comes first in the condition so that it runs even after a short write; it can also
        // report a write error that surfaced late.
        const bool written = close(descriptor) == 0 && done == text.size();
        if (!written || rename(temporary.c_str(), (folder / fileName(stamp)).c_str()) != 0)
            unlink(temporary.c_str());
    } catch (...) {
        // Out of memory: the next run asks the core again.
    }
}

} // namespace quenlo
