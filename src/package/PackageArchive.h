#pragma once
// Writes a ZIP archive from entries held in memory, atomically: the archive is built in a temporary
// file beside the output, flushed to stable storage and renamed over the output only when complete.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vellomar::PackageArchive {

enum class Compression {
    none,     // stored as is
    standard, // deflate at zlib's default level; for the small parts
    fast,     // deflate at level 1 in 1 MiB blocks on all cores (one ordinary deflate stream); for the
              // large model part, where the time matters more than bytes
};

struct Entry {
    std::string_view name; // a name ending in "/" is a directory entry (its data is ignored)
    std::string_view data; // must stay valid until write() returns
    Compression compression;
    // For Compression::fast, the data may be given as consecutive blocks instead (then `data` is
    // not used); each is deflated as it stands, without joining them. Must stay valid as well.
    std::span<const std::string> blocks = {};
};

// Creates the output's folder (ignoring failure), removes any file at `output` (ignoring failure),
// then writes the entries in order. Throws SceneBuilderError::writeFailed when an entry cannot be
// added, SceneBuilderError::archiveFailed when the archive cannot be created, written or renamed;
// after a failure neither the temporary file nor a file at `output` is left.
void write(const std::filesystem::path& output, std::span<const Entry> entries);

} // namespace vellomar::PackageArchive
