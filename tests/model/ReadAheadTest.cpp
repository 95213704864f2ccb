#include "model/ReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vellomar;

namespace {

// Byte i of every test stream.
char byteAt(std::size_t i) { return static_cast<char>('a' + i % 23); }

std::string streamText(std::size_t length)
{
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = byteAt(i);
    return text;
}

// `length` bytes (endless when npos), at most `step` a read; fails instead of going past failAt.
struct Stream {
    std::size_t length, step, failAt = std::string::npos;
    std::atomic<std::size_t> at = 0;

    std::int64_t read(char* into, std::size_t size)
    {
        if (at >= failAt)
            return -1;
        const std::size_t n = std::min({size, step, length - at, failAt - at});
        for (std::size_t i = 0; i < n; ++i)
            into[i] = byteAt(at + i);
        at += n;
        return static_cast<std::int64_t>(n);
    }
    ReadAhead::Read reader()
    {
        return [this](char* into, std::size_t size) { return read(into, size); };
    }
};

// Every piece until none comes, each given back at once.
std::vector<ReadAhead::Piece> drain(ReadAhead& ahead, std::string& bytes)
{
    std::vector<ReadAhead::Piece> pieces;
    while (const std::optional<ReadAhead::Piece> piece = ahead.next()) {
        bytes.append(piece->bytes());
        pieces.push_back(*piece);
        ahead.release(piece->slot);
    }
    return pieces;
}

} // namespace

TEST(ReadAhead, handsOutFullPiecesInStreamOrderWhateverEachReadReturns)
{
    struct Case {
        std::size_t length, step, pieceBytes, pieces;
    };
    const Case cases[] = {
        {0, 64, 16, 4},    // an empty stream: one empty last piece
        {64, 64, 16, 4},   // a whole number of pieces: the last one is empty
        {1000, 7, 64, 3},  // short reads add up to full pieces
        {1000, 1, 999, 1}, // one piece, read a byte at a time, reused
        {5, 1000, 1 << 20, 4},
    };
    for (const Case& c : cases) {
        Stream stream{c.length, c.step};
        ReadAhead ahead(stream.reader(), {.pieceBytes = c.pieceBytes, .pieces = c.pieces});
        std::string bytes;
        const std::vector<ReadAhead::Piece> pieces = drain(ahead, bytes);
        const std::string where = std::to_string(c.length) + " bytes by " + std::to_string(c.step);
        EXPECT_EQ(bytes, streamText(c.length)) << where;
        ASSERT_EQ(pieces.size(), c.length / c.pieceBytes + 1) << where;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const bool last = i + 1 == pieces.size();
            EXPECT_EQ(pieces[i].size, last ? c.length % c.pieceBytes : c.pieceBytes) << where << ", piece " << i;
            EXPECT_EQ(pieces[i].last, last) << where << ", piece " << i;
            EXPECT_FALSE(pieces[i].failed) << where << ", piece " << i;
        }
        EXPECT_FALSE(ahead.next()) << where << ": nothing after the last piece";
    }
}

TEST(ReadAhead, aFailedReadEndsTheStreamWithTheBytesReadBeforeIt)
{
    Stream stream{1000, 10, 250};
    ReadAhead ahead(stream.reader(), {.pieceBytes = 100, .pieces = 2});
    std::string bytes;
    const std::vector<ReadAhead::Piece> pieces = drain(ahead, bytes);
    EXPECT_EQ(bytes, streamText(250));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(pieces[1].failed || pieces[1].last);
    EXPECT_TRUE(pieces[2].failed && pieces[2].last);
    EXPECT_EQ(pieces[2].size, 50u);
    EXPECT_EQ(stream.at, 250u) << "nothing is read after the failure";
}

TEST(ReadAhead, withoutFillingEachPieceIsWhatOneReadReturnsAndTheEndAPieceOfItsOwn)
{
    struct Case {
        std::size_t length, failAt;
        std::vector<std::size_t> sizes; // of every piece, the last one included
        bool failed;
    };
    const Case cases[] = {
        {100, std::string::npos, {30, 30, 30, 10, 0}, false},
        {90, std::string::npos, {30, 30, 30, 0}, false},
        {100, 45, {30, 15, 0}, true},
        {0, std::string::npos, {0}, false},
    };
    for (const Case& c : cases) {
        Stream stream{c.length, 30, c.failAt};
        ReadAhead ahead(stream.reader(), {.pieceBytes = 64, .pieces = 2, .fillPieces = false});
        std::string bytes;
        const std::vector<ReadAhead::Piece> pieces = drain(ahead, bytes);
        const std::string where = std::to_string(c.length) + " bytes, failing at " + std::to_string(c.failAt);
        EXPECT_EQ(bytes, streamText(std::min(c.length, c.failAt))) << where;
        std::vector<std::size_t> sizes;
        for (const ReadAhead::Piece& piece : pieces)
            sizes.push_back(piece.size);
        EXPECT_EQ(sizes, c.sizes) << where;
        ASSERT_FALSE(pieces.empty());
        EXPECT_TRUE(pieces.back().last) << where;
        EXPECT_EQ(pieces.back().failed, c.failed) << where;
        EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), [](const ReadAhead::Piece& p) { return p.last; }), 1)
            << where;
    }
}

TEST(ReadAhead, piecesGoBackInAnyOrderAndTheRoomInFrontIsTheHoldersOwn)
{
    Stream stream{1000, 1000};
    ReadAhead ahead(stream.reader(), {.pieceBytes = 10, .pieces = 3, .roomBefore = 4});
    std::vector<ReadAhead::Piece> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(*ahead.next());
        std::memset(held.back().data - 4, '#', 4);
    }
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i].bytes(), streamText(30).substr(10 * i, 10)) << "piece " << i;
    // Only the middle piece comes back: the next one is read into it, the others stay as they are.
    ahead.release(held[1].slot);
    const std::optional<ReadAhead::Piece> fourth = ahead.next();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->slot, held[1].slot);
    EXPECT_EQ(fourth->bytes(), streamText(40).substr(30));
    EXPECT_EQ(held[0].bytes(), streamText(10));
    EXPECT_EQ(held[2].bytes(), streamText(30).substr(20));
}

TEST(ReadAhead, stoppingEndsTheReadingAndEveryWaitWithPiecesStillHeld)
{
    // An endless stream whose consumer keeps every piece: the reader waits for a free piece, the
    // consumer for a filled one, until stop() (or the destructor) ends both.
    Stream stream{std::string::npos, 64};
    {
        ReadAhead ahead(stream.reader(), {.pieceBytes = 64, .pieces = 2});
        ASSERT_TRUE(ahead.next());
        ASSERT_TRUE(ahead.next());
        std::thread stopper([&] { ahead.stop(); });
        EXPECT_FALSE(ahead.next());
        stopper.join();
    }
    EXPECT_EQ(stream.at, 128u);
    {
        ReadAhead ahead(stream.reader(), {.pieceBytes = 64, .pieces = 2});
        ASSERT_TRUE(ahead.next());
    } // the destructor stops the reader, which may be waiting for room
    EXPECT_LE(stream.at, 128u + 2 * 64);
}
