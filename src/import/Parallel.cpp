/*
 * Cuts text into pieces that threads can read on their own, and settles one encoding for all of
 * them. The pieces are views into the caller's text, in order and without gaps, so results joined
 * in piece order follow the text. A cut falls just after a line feed, which splits neither a line
 * nor a valid UTF-8 character.
 */
#include "import/detail/Parallel.h"

#include "model/UsableCpus.h"

#include <cstring>

namespace vellomar::MeshLoader::detail {

unsigned threadCount(unsigned requested) noexcept { return threadsFor(requested); }

std::vector<std::string_view> splitAtLineFeeds(std::string_view text, std::size_t maxPieces, std::size_t minBytes)
{
    std::vector<std::string_view> pieces;
    if (minBytes == 0)
        minBytes = 1;
    std::size_t wanted = text.size() / minBytes;
    if (wanted > maxPieces)
        wanted = maxPieces;
    if (wanted <= 1) {
        pieces.push_back(text);
        return pieces;
    }
    const std::size_t target = text.size() / wanted;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* start = begin;
    while (start < end) {
        // With 100 bytes, a minimum of 30 and eight pieces allowed, wanted is 3 and target 33. The
        // last piece takes whatever remains.
        if (pieces.size() + 1 == wanted || static_cast<std::size_t>(end - start) <= target) {
            pieces.emplace_back(start, static_cast<std::size_t>(end - start));
            break;
        }
        const char* probe = start + target;
        const void* feed = std::memchr(probe, '\n', static_cast<std::size_t>(end - probe));
        const char* cut = feed ? static_cast<const char*>(feed) + 1 : end;
        pieces.emplace_back(start, static_cast<std::size_t>(cut - start));
        start = cut;
    }
    if (pieces.empty())
        pieces.push_back(text);
    return pieces;
}

text::Encoding encodingOfPieces(const std::vector<std::string_view>& pieces)
{
    // Bytes rather than vector<bool>, whose packed bits threads could not write independently.
    std::vector<unsigned char> valid(pieces.size());
    forEachPiece(pieces.size(), [&](std::size_t i) { valid[i] = text::isValidUtf8(pieces[i]) ? 1 : 0; });
    for (const unsigned char ok : valid)
        if (ok == 0)
            return text::Encoding::singleByte;
    return text::Encoding::utf8;
}

} // namespace vellomar::MeshLoader::detail
