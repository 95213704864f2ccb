#include "import/detail/Parallel.h"

#include "model/UsableCpus.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace vellomar::MeshLoader::detail {

unsigned threadCount(unsigned requested) noexcept { return threadsFor(requested); }

void adviseHugePages(const void* data, std::size_t bytes) noexcept
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    if (data == nullptr || bytes < 4 * hugePage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(hugePage - 1);
    if (last > first)
        ::madvise(const_cast<char*>(static_cast<const char*>(data)) + (first - begin), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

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

} // namespace vellomar::MeshLoader::detail
