/*
 * Round-trip tests for a block-wise raw deflate compressor, both in its one-call form and as a
 * push and pop stream. Inputs come from two seeded generators, one giving repetitive markup and
 * one giving random bytes. The compressed pieces are joined and inflated by zlib as a single
 * stream, and the result is compared with the input. The checksum is compared with one zlib
 * computes over the same input. Streaming callers must pop until there is room before pushing,
 * mark the last block, and then pop until nothing is left.
 */
#include "package/ParallelDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace vellomar {
namespace {

// Inflates a raw deflate stream in one go; fails the test unless the stream ends exactly at the
// end of the data.
std::string inflateAll(const ParallelDeflate::Compressed& compressed, std::size_t expectedSize)
{
    // Only the joined pieces form a complete stream, so they are inflated together and not one by
    // one.
    std::string joined;
    for (const auto& piece : compressed.pieces)
        joined.append(piece.begin(), piece.end());
    EXPECT_EQ(joined.size(), compressed.size);

    z_stream stream{};
    // Negative window bits select raw deflate, which has no header and no trailing checksum.
    // Inflating therefore says nothing about the CRC, and the tests compare it separately.
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    // The spare byte lets output that is too long show up as a length mismatch, and keeps the
    // buffer from being empty when nothing is expected.
    std::string out(expectedSize + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(joined.data());
    stream.avail_in = static_cast<uInt>(joined.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH in a single call, Z_STREAM_END comes back only if a block marked final was
    // reached and the output fitted.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

std::uint32_t crcOf(const std::string& text)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// Text in the model part's style: repetitive markup around numbers that vary.
std::string markup(std::size_t bytes)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> number(0, 999999);
    std::string text;
    while (text.size() < bytes)
        text += "<vertex x=\"" + std::to_string(number(random)) + "\" y=\"" + std::to_string(number(random)) + "\"/>";
    text.resize(bytes);
    return text;
}

std::string noise(std::size_t bytes)
{
    std::mt19937 random(11);
    std::string text(bytes, '\0');
    // Keeps the low eight bits of each 32-bit draw, so all byte values can occur and deflate finds
    // little to shorten.
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

TEST(ParallelDeflate, ManyBlocksInflateAsOneStream)
{
    const std::string input = markup(3'000'000);
    for (std::size_t blockSize :
         {std::size_t{1000}, std::size_t{40'000}, std::size_t{1} << 20, std::size_t{5'000'000}}) {
        const auto compressed = ParallelDeflate::compress(input, {.level = 1, .blockSize = blockSize, .threads = 4});
        // Rounded-up division: 3,000,000 bytes give 3000, 75, 3 and 1 pieces for the four block
        // sizes.
        EXPECT_EQ(compressed.pieces.size(), (input.size() + blockSize - 1) / blockSize);
        EXPECT_EQ(compressed.crc, crcOf(input)) << blockSize;
        EXPECT_TRUE(inflateAll(compressed, input.size()) == input) << blockSize;
        EXPECT_LT(compressed.size, input.size() / 2) << blockSize;
    }
}

TEST(ParallelDeflate, StreamDoesNotDependOnTheThreadCount)
{
    const std::string input = markup(2'500'000);
    const auto alone = ParallelDeflate::compress(input, {.level = 3, .blockSize = 100'000, .threads = 1});
    const auto shared = ParallelDeflate::compress(input, {.level = 3, .blockSize = 100'000, .threads = 8});
    // Comparing the piece lists also pins where the cuts fall, which the joined bytes alone would
    // not show.
    EXPECT_EQ(alone.pieces, shared.pieces);
    EXPECT_EQ(alone.crc, shared.crc);
    EXPECT_TRUE(inflateAll(shared, input.size()) == input);
}

TEST(ParallelDeflate, IncompressibleBlocksStillRoundTrip)
{
    const std::string input = noise(700'000);
    const auto compressed = ParallelDeflate::compress(input, {.level = 1, .blockSize = 65'536, .threads = 3});
    EXPECT_EQ(compressed.crc, crcOf(input));
    EXPECT_TRUE(inflateAll(compressed, input.size()) == input);
}

TEST(ParallelDeflate, BlocksGivenAsTheyAreMakeOneStream)
{
    const std::string text = markup(2'000'000);
    // The noise is inserted between two stretches of the text, so the joined input is 2,050,000
    // bytes long. The empty block must not end the stream early.
    const std::vector<std::string> blocks = {text.substr(0, 10), "", text.substr(10, 900'000), noise(50'000),
                                             text.substr(900'010)};
    std::string joined;
    for (const std::string& block : blocks)
        joined += block;
    const auto compressed = ParallelDeflate::compress(std::span<const std::string>(blocks), {.level = 1, .threads = 3});
    // An empty block still yields a piece of its own.
    EXPECT_EQ(compressed.pieces.size(), blocks.size());
    EXPECT_EQ(compressed.crc, crcOf(joined));
    EXPECT_TRUE(inflateAll(compressed, joined.size()) == joined);
    const std::vector<std::string> none;
    // Even with no blocks the result must be a complete stream that inflates to nothing.
    EXPECT_EQ(inflateAll(ParallelDeflate::compress(std::span<const std::string>(none)), 0), "");
}

TEST(ParallelDeflate, ShortAndEmptyInputs)
{
    for (const std::string& input : {std::string(), std::string("x"), markup(4095)}) {
        const auto compressed = ParallelDeflate::compress(input, {.blockSize = 4096});
        // Empty input gives one piece, not the zero that rounded-up division would suggest; 4095
        // bytes stay just under one block.
        ASSERT_EQ(compressed.pieces.size(), 1u);
        EXPECT_EQ(compressed.crc, crcOf(input));
        EXPECT_EQ(inflateAll(compressed, input.size()), input);
    }
}

} // namespace
} // namespace vellomar

namespace vellomar {
namespace {

// Pushes `input` cut into the given block lengths (the rest as the last block) and pops as a
// writer does: as soon as the deflater has no room, one block comes out.
ParallelDeflate::Compressed streamed(const std::string& input, const std::vector<std::size_t>& lengths,
                                     unsigned threads, std::size_t window, std::uint64_t& inputSize)
{
    ParallelDeflate::StreamDeflater deflater({.level = 1, .threads = threads}, window);
    ParallelDeflate::Compressed result;
    std::vector<unsigned char> piece;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= lengths.size(); ++i) {
        const bool last = i == lengths.size();
        // Cut lengths are clamped to what remains, so a list that overshoots the input gives empty
        // blocks instead of reading past the end.
        const std::size_t length = last ? input.size() - at : std::min(lengths[i], input.size() - at);
        // Room has to be made before the push. While there is none a block must be outstanding, so
        // a pop that returns false here is a failure.
        while (!deflater.hasRoom()) {
            EXPECT_TRUE(deflater.pop(piece));
            result.size += piece.size();
            result.pieces.push_back(piece);
        }
        deflater.push(input.substr(at, length), last);
        at += length;
    }
    while (deflater.pop(piece)) {
        result.size += piece.size();
        result.pieces.push_back(piece);
    }
    // The checksum and input size are read after the last pop, when all blocks have been through
    // the deflater.
    result.crc = deflater.crc();
    inputSize = deflater.inputSize();
    return result;
}

TEST(StreamDeflater, BlocksAsTheyComeMakeOneStream)
{
    const std::string input = markup(2'000'000) + noise(100'000) + markup(300'000);
    const struct {
        std::vector<std::size_t> lengths;
        unsigned threads;
        std::size_t window;
    } cases[] = {
        {{}, 2, 0},                                   // one block
        {{1 << 20, 1 << 20}, 4, 0},                   // even blocks
        {{10, 0, 70'000, 1, 900'000, 5}, 3, 2},       // short, empty and long blocks, a small window
        {std::vector<std::size_t>(40, 50'000), 1, 1}, // one thread, one block in hand at a time
    };
    for (const auto& c : cases) {
        std::uint64_t size = 0;
        const ParallelDeflate::Compressed compressed = streamed(input, c.lengths, c.threads, c.window, size);
        EXPECT_EQ(size, input.size());
        EXPECT_EQ(compressed.crc, crcOf(input)) << c.lengths.size();
        EXPECT_TRUE(inflateAll(compressed, input.size()) == input) << c.lengths.size();
    }
    // Starts at 1 so that the zero checked below must have been written by the call.
    std::uint64_t size = 1;
    EXPECT_EQ(inflateAll(streamed("", {}, 2, 0, size), 0), "");
    EXPECT_EQ(size, 0u);
}

TEST(StreamDeflater, NothingPushedGivesNothing)
{
    ParallelDeflate::StreamDeflater deflater({.threads = 2});
    std::vector<unsigned char> piece;
    EXPECT_TRUE(deflater.hasRoom());
    // With nothing pushed, pop must return false at once instead of waiting for a block.
    EXPECT_FALSE(deflater.pop(piece));
}

} // namespace
} // namespace vellomar
