/*
 * Runs a reader thread that circulates a fixed set of buffers: a slot goes from free_ to the
 * reader, through filled_ to the consumer, and back by release(). One mutex guards both queues,
 * the piece records and the flags, while the reading itself runs unlocked. A consumer that
 * releases nothing stalls the reader once the slots run out.
 */
#include "model/ReadAhead.h"

#include <algorithm>
#include <utility>

namespace vellomar {

ReadAhead::ReadAhead(Read read, Shape shape)
    : read_(std::move(read))
    , pieceBytes_(std::max<std::size_t>(shape.pieceBytes, 1))
    , roomBefore_(shape.roomBefore)
    , fillPieces_(shape.fillPieces)
    , pieces_(std::max<std::size_t>(shape.pieces, 1))
{
    storage_.reserve(pieces_.size());
    for (std::size_t slot = 0; slot < pieces_.size(); ++slot) {
        // Left uninitialised: every byte handed out has been read into first.
        storage_.push_back(std::make_unique_for_overwrite<char[]>(roomBefore_ + pieceBytes_));
        free_.push_back(slot);
    }
    thread_ = std::thread([this] { fill(); });
}

ReadAhead::~ReadAhead()
{
    stop();
    thread_.join();
}

void ReadAhead::fill()
{
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
            if (stopping_)
                return;
            slot = free_.front();
            free_.pop_front();
        }
        // The slot is in neither queue now, so the buffer can be written without the lock.
        char* const into = storage_[slot].get() + roomBefore_;
        std::size_t size = 0;
        bool last = false, failed = false;
        // With pieceBytes 4 and fillPieces, 10 bytes arrive as 4, 4 and 2; 8 bytes arrive as 4, 4
        // and an empty last piece.
        do {
            const std::int64_t n = read_(into + size, pieceBytes_ - size);
            if (n <= 0) {
                last = true;
                failed = n < 0;
                break;
            }
            size += static_cast<std::size_t>(n);
        } while (fillPieces_ && size < pieceBytes_);
        {
            const std::lock_guard lock(mutex_);
            pieces_[slot] = Piece{slot, into, size, last, failed};
            filled_.push_back(slot);
            // Set under the same lock as the push, so next() cannot see the end before the last
            // piece.
            ended_ = last;
        }
        changed_.notify_all();
        if (last)
            return;
    }
}

std::optional<ReadAhead::Piece> ReadAhead::next()
{
    std::unique_lock lock(mutex_);
    // The end only stops the waiting; pieces still queued are handed out first.
    changed_.wait(lock, [this] { return stopping_ || !filled_.empty() || ended_; });
    if (stopping_ || filled_.empty())
        return std::nullopt;
    const std::size_t slot = filled_.front();
    filled_.pop_front();
    return pieces_[slot];
}

void ReadAhead::release(std::size_t slot)
{
    {
        const std::lock_guard lock(mutex_);
        free_.push_back(slot);
    }
    changed_.notify_all();
}

void ReadAhead::stop()
{
    {
        const std::lock_guard lock(mutex_);
        // Changed under the lock, so a waiter between its test and its sleep cannot miss the
        // wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
}

} // namespace vellomar
