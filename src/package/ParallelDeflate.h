#pragma once
// Deflates one large buffer on several threads into a single raw deflate stream (RFC 1951), the
// way pigz does: the input is cut into blocks, each block is compressed on its own with the 32 KiB
// of input before it as its dictionary, every block but the last ends on a sync flush (so it stops
// on a byte boundary) and the last one finishes the stream. The pieces laid end to end are what one
// deflate pass over the whole input could have produced; any inflater reads them as one stream.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellomar::ParallelDeflate {

struct Options {
    int level = 1;                    // zlib level, 1–9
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

} // namespace vellomar::ParallelDeflate
