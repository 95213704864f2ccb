#pragma once
// A read-only memory mapping of a whole regular file, safe against the file shrinking under it.
//
// A mapped file that another program truncates (a CAD program saving over it) would kill the
// process with SIGBUS at the first read past the new end. Every mapping is registered with one
// process-wide SIGBUS handler instead: a fault inside a registered mapping maps zero pages over the
// rest of it and marks it changed, and the read goes on. Readers finish their pass over the bytes
// (which then end in zeros) and ask changed() before they trust the result.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vellomar {

class MappedFile {
public:
    // Maps the file at path. Throws FileSystemError when it cannot be opened, stat'ed or mapped, or
    // when it is not a regular file (a folder, a named pipe, a socket, a device): those are never
    // opened in a way that could block. An empty file maps to an empty view.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

    // Tells the kernel the mapping will be read front to back (read-ahead), or soon.
    void adviseSequential() const;
    void adviseWillNeed() const;

    // For a reader that passes over the bytes once and keeps nothing that points into them. Both
    // act on the whole pages inside [offset, offset + length) only, and do nothing for a file read
    // into memory. loadPages enters the pages into the page tables in one call, instead of one
    // page fault every few pages. dropPages lets them go from this process's memory: reading them
    // later still gives the file's bytes, read anew, so a reader that is done with a stretch keeps
    // its memory bounded by what it still reads rather than by the file.
    void loadPages(std::size_t offset, std::size_t length) const noexcept;
    void dropPages(std::size_t offset, std::size_t length) const noexcept;

    // True when the file changed since it was mapped: it shrank under the mapping (reads past its
    // new end gave zeros), or its size or modification time is no longer what it was. The bytes
    // read are then not the file's; the caller reports the file as unreadable. Any thread may ask.
    bool changed() const noexcept;

private:
    void release() noexcept;

    const char* data_ = "";
    std::size_t size_ = 0;
    int descriptor_ = -1;
    int slot_ = -1;       // the mapping's entry in the SIGBUS handler's table, or -1
    bool copied_ = false; // read into memory instead (the table was full)
    std::int64_t modifiedSeconds_ = 0, modifiedNanoseconds_ = 0;
};

} // namespace vellomar
