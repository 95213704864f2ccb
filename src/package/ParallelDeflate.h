#pragma once
// Deflates one large buffer on several threads into a single raw deflate stream (RFC 1951), the
// way pigz does: the input is cut into blocks, each block is compressed on its own with the 32 KiB
// of input before it as its dictionary, every block but the last ends on a sync flush (so it stops
// on a byte boundary) and the last one finishes the stream. The pieces laid end to end are what one
// deflate pass over the whole input could have produced; any inflater reads them as one stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::ParallelDeflate {

struct Options {
    int level = 1;                    // 1 (fastest) to 9, as zlib counts; ISA-L deflates, at its
                                      // levels 1, 2 and 3 (for 3 to 9)
    std::size_t blockSize = 1u << 20; // bytes of input per block; at least 1
    unsigned threads = 0;             // 0 = one per usable CPU
};

struct Compressed {
    std::vector<std::vector<unsigned char>> pieces; // the stream, in order, one piece per block
    std::uint64_t size = 0;                         // bytes over all pieces
    std::uint32_t crc = 0;                          // CRC-32 of the input, as ZIP stores it
};

// Throws std::runtime_error when zlib fails, std::bad_alloc when memory runs out. An empty input
// gives the two-byte empty stream.
Compressed compress(std::string_view input, const Options& options = {});
// The same for input already cut into blocks (Options::blockSize is not used): each block one
// piece of the stream, in order. No block may pass 1 GiB.
Compressed compress(std::span<const std::string> input, const Options& options = {});

// The same stream for input that arrives a block at a time (Options::blockSize is not used: each
// block pushed is one block of the stream). Blocks are deflated on worker threads while the next
// ones are made, and come out in order; at most `window` blocks are in hand at once, which bounds
// the memory whatever the stream's length. One thread pushes and pops.
class StreamDeflater {
public:
    // Up to Options::threads worker threads (0 = one per usable CPU), started as blocks come in.
    // Throws std::system_error when not one can be started.
    explicit StreamDeflater(const Options& options = {}, std::size_t window = 0);
    ~StreamDeflater(); // stops the workers; blocks not yet popped are dropped
    StreamDeflater(const StreamDeflater&) = delete;
    StreamDeflater& operator=(const StreamDeflater&) = delete;

    // True when push() would not wait for room.
    bool hasRoom() const;
    // Hands over the next block; `last` ends the stream (no push after it). Waits while `window`
    // blocks are in hand.
    void push(std::string block, bool last);
    // The deflated bytes of the next block, waiting for them; false once the last block's have
    // been taken, or when nothing is in hand. Rethrows a worker's failure.
    bool pop(std::vector<unsigned char>& piece);

    // Bytes pushed so far, and the CRC-32 of the blocks popped so far (of the whole input once the
    // last block is popped).
    std::uint64_t inputSize() const noexcept { return inputSize_; }
    std::uint32_t crc() const noexcept { return crc_; }

private:
    struct Shared;
    void startWorker();

    std::unique_ptr<Shared> shared_;
    unsigned maxWorkers_ = 1;
    std::uint64_t inputSize_ = 0;
    std::uint32_t crc_ = 0;
    bool crcStarted_ = false;
    std::string previousTail_; // the last 32 KiB pushed, the dictionary of the next block
};

} // namespace vellomar::ParallelDeflate
