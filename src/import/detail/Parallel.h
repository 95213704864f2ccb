#pragma once
// Internal: the small amount of threading the readers share. Work is split into a fixed number of
// pieces up front, each piece runs on its own std::thread (the caller's thread takes the first), and
// results are combined in piece order so that the outcome never depends on scheduling.

#include "model/PageAdvice.h"
#include "model/TextScan.h"

#include <cstddef>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

namespace vellomar::MeshLoader::detail {

// requested, or the usable CPU count (model/UsableCpus.h) when requested is 0; at least 1.
unsigned threadCount(unsigned requested) noexcept;

// Splits text into at most maxPieces consecutive pieces of at least minBytes each (the last may be
// shorter), every cut placed right after a line feed. A line feed always ends a line (alone or as
// part of CR LF), so every piece starts at the start of a line of the whole text.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text, std::size_t maxPieces, std::size_t minBytes);

// Calls body(i) for every i in [0, count), each on its own thread, and waits for all. The first
// exception thrown by a body (by piece order) is rethrown after every thread has finished.
template <class Body> void forEachPiece(std::size_t count, Body&& body)
{
    if (count == 1) {
        body(std::size_t(0));
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    auto run = [&](std::size_t i) {
        try {
            body(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    try {
        for (std::size_t i = 1; i < count; ++i)
            threads.emplace_back(run, i);
    } catch (...) {
        // Could not start every thread: run the rest here, in order.
        for (std::size_t i = threads.size() + 1; i < count; ++i)
            run(i);
    }
    run(0);
    for (auto& thread : threads)
        thread.join();
    for (auto& error : errors)
        if (error)
            std::rethrow_exception(error);
}

// A list of `count` copies of `value`. A large one asks for transparent huge pages before it is
// filled: a reader's output lists are fresh memory, and filling a hundred megabytes 4 KiB page by
// page fault costs more than the reading. Where the system gives no huge pages this is plain
// std::vector(count, value).
template <class T> std::vector<T> largeList(std::size_t count, const T& value)
{
    std::vector<T> list;
    list.reserve(count);
    PageAdvice::hugePages(list.data(), count * sizeof(T));
    list.resize(count, value);
    return list;
}

// Splits [0, total) into `pieces` nearly equal ranges; returns the start of range i (i ≤ pieces).
inline std::size_t rangeStart(std::size_t total, std::size_t pieces, std::size_t i) noexcept
{
    return total / pieces * i + total % pieces * i / pieces; // total·i/pieces without overflow
}

// How many pieces to cut count items into so that each holds at least minItems.
inline std::size_t pieceCount(std::size_t count, std::size_t minItems, unsigned threads) noexcept
{
    std::size_t pieces = minItems == 0 ? count : count / minItems;
    if (pieces > threads)
        pieces = threads;
    return pieces == 0 ? 1 : pieces;
}

// The encoding of a text cut by splitAtLineFeeds: UTF-8 when every piece is valid UTF-8 (a cut
// right after a line feed never splits a character), else single-byte. The pieces are checked on
// threads of their own.
text::Encoding encodingOfPieces(const std::vector<std::string_view>& pieces);

} // namespace vellomar::MeshLoader::detail
