#pragma once
// The core's known keys kept between runs. Asking the core for them ("--save") starts it once more
// per slice, a tenth of a second; the answer only changes with the core itself. One small file per
// core executable, in "$XDG_CACHE_HOME/Vellomar Slicer/.engine" (by default ~/.cache/…), holds the
// core's path, size and modification time with its version and keys, and a checksum over all of it.
// A file whose stamp is not the core's, or that is damaged in any way, is ignored and written anew.

#include "CoreCapabilities.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo {

// What identifies one build of the core: its path as the wrapper runs it, and the size and
// modification time of the file that path leads to.
struct CoreStamp {
    std::string path;
    std::uintmax_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const CoreStamp&) const = default;
};

// The stamp of the core at `core`; none when it cannot be stat'ed.
std::optional<CoreStamp> stampOf(const std::filesystem::path& core);

// "$XDG_CACHE_HOME/Vellomar Slicer/.engine" when XDG_CACHE_HOME is absolute, else under the home
// folder ($HOME, else the password database's) in ".cache"; none without a home folder. Not created.
std::optional<std::filesystem::path> capabilityCacheFolder();

// The cache file's text for `capabilities` of the core with `stamp`, and back: none unless the text
// is whole, its checksum holds and its stamp is `stamp`.
std::string serializeCapabilities(const CoreStamp& stamp, const CoreCapabilities& capabilities);
std::optional<CoreCapabilities> parseCapabilities(std::string_view text, const CoreStamp& stamp);

// The cached capabilities of the core with `stamp` in `folder`, when a valid file is there.
std::optional<CoreCapabilities> loadCapabilities(const std::filesystem::path& folder, const CoreStamp& stamp);

// Writes the file for `stamp` in `folder` (made with mode 0700 if missing): to a temporary file
// renamed over it, so another wrapper reads the old file or the new one, never a part. A failure
// only means the next run asks the core again; nothing is thrown.
void storeCapabilities(const std::filesystem::path& folder, const CoreStamp& stamp,
                       const CoreCapabilities& capabilities) noexcept;

} // namespace quenlo
