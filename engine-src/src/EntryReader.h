#pragma once
// Reads one ZIP entry, inflated, on a thread of its own, a few pieces ahead of its consumer, so
// that inflating the model part overlaps with parsing it. The reader opens the archive a second
// time: its libzip state is never shared with the caller's.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

struct zip;
struct zip_file;

namespace quenlo {

class EntryReader {
public:
    // Opens entry `index` of the archive at `path` and starts reading; ok() says whether it opened.
    EntryReader(const std::filesystem::path& path, std::uint64_t index, std::size_t pieceSize);
    // Stops the reading thread and closes the archive.
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    bool ok() const noexcept { return archive_ != nullptr; }

    // The next piece of the entry, valid until the next call; empty at the end of the entry.
    // Returns false when the entry could not be read (a damaged archive, a wrong checksum).
    bool next(std::string_view& piece);

private:
    void run(struct zip_file* file);

    static constexpr std::size_t kPieces = 4;
    struct zip* archive_ = nullptr;
    std::array<std::string, kPieces> pieces_;
    std::array<std::size_t, kPieces> lengths_{};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t first_ = 0;  // the piece the consumer has or gets next
    std::size_t filled_ = 0; // pieces read and not yet released, from first_ on
    bool holding_ = false;   // the consumer has the piece at first_
    bool ended_ = false;     // the reader read the last piece (or failed)
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quenlo
