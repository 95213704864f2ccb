#pragma once
// A private working folder (mode 0700, made by mkdtemp under $TMPDIR or /tmp) that is removed
// with everything in it when the object goes away. main() keeps every exit path, stop requests
// included, a normal return, so the folder never outlives the wrapper. The folder is locked
// (flock) while the wrapper lives; making one first removes this user's folders of the same
// naming that no running wrapper holds and that have not changed for an hour, left by wrappers
// that were killed outright.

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
    int lock_ = -1;
};

} // namespace quenlo
