/*
 * Inflates a ZIP entry on a background thread into a ring of buffers that the consumer empties in
 * order. run() fills free slots, while next() hands out the oldest piece and releases it on the
 * following call. One mutex guards the ring's counters and flags, and one condition variable wakes
 * both sides.
 */
#include "EntryReader.h"

#include <zip.h>

namespace quenlo {

EntryReader::EntryReader(const std::filesystem::path& path, std::uint64_t index, std::size_t pieceSize)
{
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive_ == nullptr)
        return;
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
        zip_discard(archive_);
        archive_ = nullptr;
        return;
    }
    // The buffers get their size before the thread starts and keep it; lengths_ says how much of a
    // piece is valid. When opening failed no thread runs, so next() may be called only if ok() is
    // true: nothing would wake it.
    for (std::string& piece : pieces_)
        piece.resize(pieceSize);
    thread_ = std::thread([this, file] { run(file); });
}

EntryReader::~EntryReader()
{
    // The join comes before zip_discard because the thread reads through archive_ and closes its
    // entry at the end of run().
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    if (archive_ != nullptr)
        zip_discard(archive_);
}

void EntryReader::run(zip_file_t* file)
{
    while (true) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || filled_ < kPieces; });
            if (stopping_)
                break;
            // The consumer moves first_ on only as it releases a piece, so this slot stays free.
            slot = (first_ + filled_) % kPieces;
        }
        const zip_int64_t count = zip_fread(file, pieces_[slot].data(), pieces_[slot].size());
        {
            const std::lock_guard lock(mutex_);
            if (count < 0) {
                failed_ = ended_ = true;
            } else {
                // A count of 0 is queued as a piece of length 0, which reaches the consumer as the
                // empty end marker.
                lengths_[slot] = static_cast<std::size_t>(count);
                ++filled_;
                ended_ = count == 0;
            }
        }
        changed_.notify_all();
        if (count <= 0)
            break;
    }
    zip_fclose(file);
}

bool EntryReader::next(std::string_view& piece)
{
    std::unique_lock lock(mutex_);
    if (holding_) {
        holding_ = false;
        first_ = (first_ + 1) % kPieces;
        --filled_;
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return filled_ > 0 || ended_; });
    // Pieces read before a failure are still handed out; false comes only once the ring is empty.
    if (filled_ == 0) {
        if (failed_)
            return false;
        piece = {}; // after the last piece
        return true;
    }
    holding_ = true;
    piece = std::string_view(pieces_[first_].data(), lengths_[first_]);
    return true;
}

} // namespace quenlo
