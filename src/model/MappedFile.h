#pragma once
// A read-only memory mapping of a whole file.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vellomar {

class MappedFile {
public:
    // Maps the file at path. Throws FileSystemError when it cannot be opened, stat'ed or mapped.
    // An empty file maps to an empty view.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

    // Tells the kernel the mapping will be read front to back (read-ahead), or at random.
    void adviseSequential() const;
    void adviseWillNeed() const;

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

} // namespace vellomar
