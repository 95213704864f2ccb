#pragma once
// The content of one entry of an open archive, read in order like zip_fread(), with a deflated
// entry inflated by ISA-L: about three times zlib's speed, which libzip uses. The entry's CRC-32
// and size are checked at its end as libzip checks them. Entries stored, encrypted or compressed
// otherwise are read through libzip.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <zip.h>

struct inflate_state;

namespace vellomar {

class EntryInflater {
public:
    // Null when the entry cannot be opened. The archive must outlive the inflater.
    static std::unique_ptr<EntryInflater> open(zip_t* archive, zip_uint64_t index);
    ~EntryInflater();
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    // Up to `size` bytes of the content into `into`: the count read, 0 at the end, −1 when the
    // entry cannot be read (a read error, deflate data that is not valid, a CRC-32 or size other
    // than the archive records).
    std::int64_t read(char* into, std::size_t size);

private:
    struct FileClose {
        void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
    };
    EntryInflater() = default;
    std::int64_t fail() noexcept;

    std::unique_ptr<zip_file_t, FileClose> file_;
    bool raw_ = false; // file_ gives the deflated bytes, which this inflater inflates
    std::unique_ptr<inflate_state> state_;
    std::vector<unsigned char> input_;
    bool inputEnded_ = false;
    bool ended_ = false;
    bool failed_ = false;
    std::uint64_t expectedSize_ = 0;
    std::uint32_t expectedCrc_ = 0;
    std::uint64_t produced_ = 0;
};

} // namespace vellomar
