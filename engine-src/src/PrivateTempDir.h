#pragma once
// A private working folder (mode 0700, made by mkdtemp under $TMPDIR or /tmp) that is removed
// with everything in it when the object goes away. main() keeps every exit path, stop requests
// included, a normal return, so the folder never outlives the wrapper.

#include <filesystem>

namespace quenlo {

class PrivateTempDir {
public:
    // Throws WrapperError when the folder cannot be made.
    PrivateTempDir();
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace quenlo
