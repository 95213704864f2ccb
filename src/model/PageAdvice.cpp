/*
 * Shrinks a memory range to the whole pages inside it and passes those to madvise. Both advice
 * functions skip small ranges, go through wholePages, and ignore the result of madvise, so callers
 * never learn whether the advice took effect.
 */
#include "model/PageAdvice.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace vellomar::PageAdvice {

std::size_t pageSize() noexcept
{
    static const std::size_t size = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t(4096);
    }();
    return size;
}

std::pair<char*, std::size_t> wholePages(char* data, std::size_t bytes, std::size_t alignment) noexcept
{
    if (data == nullptr)
        return {nullptr, 0};
    // Moving the pointer rather than making one from an integer keeps its provenance.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) & (alignment - 1);
    // With 4096-byte alignment, data 100 bytes past a boundary and 10000 bytes, skip is 3996; of
    // the remaining 6004 bytes one page, 4096, is covered.
    const std::size_t skip = misalignment == 0 ? 0 : alignment - misalignment;
    // Must come before the subtraction below, which would wrap around if skip exceeded bytes.
    if (skip >= bytes)
        return {nullptr, 0};
    const std::size_t covered = (bytes - skip) & ~(alignment - 1);
    if (covered == 0)
        return {nullptr, 0};
    return {data + skip, covered};
}

void hugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept
{
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    if (bytes < 4 * hugePage)
        return;
    if (const auto [pages, length] = wholePages(static_cast<char*>(data), bytes, hugePage); length != 0)
        ::madvise(pages, length, MADV_HUGEPAGE);
#endif
}

void populateForWriting([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept
{
#if defined(MADV_POPULATE_WRITE)
    const std::size_t page = pageSize();
    if (bytes < 16 * page)
        return;
    if (const auto [pages, length] = wholePages(static_cast<char*>(data), bytes, page); length != 0)
        ::madvise(pages, length, MADV_POPULATE_WRITE);
#endif
}

} // namespace vellomar::PageAdvice
