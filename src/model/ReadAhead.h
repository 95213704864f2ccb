#pragma once
// Reads a byte stream (an inflating ZIP entry, typically) on a thread of its own, a few pieces ahead
// of its consumer, so that reading overlaps with whatever the consumer does with the bytes.
//
// The pieces are a fixed set of buffers. The reading thread reads into each free one, filling it to
// its size (or to the end of the stream) or with what one read returns, and hands it over; the
// consumer takes them in stream order and gives each back when it is done with it, in any order.
// A piece may have room reserved in front of its bytes, which the consumer may write into while it
// holds the piece (to put bytes before it that it kept from an earlier piece).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace vellomar {

class ReadAhead {
public:
    // Fills up to `size` bytes at `into`; returns how many (0 at the end of the stream), or −1 when
    // the stream cannot be read on. Called on the reading thread only.
    using Read = std::function<std::int64_t(char* into, std::size_t size)>;

    struct Shape {
        std::size_t pieceBytes = std::size_t(1) << 20; // at least 1
        std::size_t pieces = 4;                        // at least 1
        std::size_t roomBefore = 0;                    // writable bytes in front of each piece
        // Read until each piece is full or the stream ends; otherwise one read a piece, so that the
        // pieces are what the reads return and the end comes as an empty piece of its own.
        bool fillPieces = true;
    };

    struct Piece {
        std::size_t slot = 0; // what release() takes
        char* data = nullptr; // Shape::roomBefore writable bytes precede it
        std::size_t size = 0; // with Shape::fillPieces, Shape::pieceBytes except in the last piece
        bool last = false;    // nothing follows: the stream ended, or failed, after these bytes
        bool failed = false;  // the stream failed after these bytes
        std::string_view bytes() const noexcept { return {data, size}; }
    };

    // Allocates the pieces and starts reading. Throws std::bad_alloc, or std::system_error when no
    // thread can be started (nothing has been read then).
    ReadAhead(Read read, Shape shape);
    // Stops the reading thread (after the read under way, if any) and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Waits for the next piece of the stream. None after the last piece, or once stop() was called.
    std::optional<Piece> next();
    // Gives a piece back for reading into; callable from any thread.
    void release(std::size_t slot);
    // Ends the reading and every wait in next(); callable from any thread.
    void stop();

private:
    void fill();

    Read read_;
    const std::size_t pieceBytes_, roomBefore_;
    const bool fillPieces_;
    std::vector<std::unique_ptr<char[]>> storage_;
    std::vector<Piece> pieces_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;   // slots to read into
    std::deque<std::size_t> filled_; // slots read and not yet taken, in stream order
    bool ended_ = false;             // the last piece has been read
    bool stopping_ = false;
    std::thread thread_; // started last, once everything it uses is in place
};

} // namespace vellomar
