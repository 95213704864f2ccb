#pragma once
// Advice to the kernel about this process's memory, given on whole pages only: the partial pages
// at either end of a range may hold other data. Advice only: where the kernel lacks it, nothing
// changes.

#include <cstddef>
#include <utility>

namespace vellomar::PageAdvice {

// The size of a page of memory.
std::size_t pageSize() noexcept;

// The whole `alignment`-sized pages (a power of two) inside [data, data + bytes): where the first
// starts and how many bytes they cover; {nullptr, 0} when no whole page lies inside.
std::pair<char*, std::size_t> wholePages(char* data, std::size_t bytes, std::size_t alignment) noexcept;

// Asks for transparent huge pages for the whole 2 MiB pages inside a list about to be filled, when
// that is at least 8 MiB.
void hugePages(void* data, std::size_t bytes) noexcept;

// Enters fresh memory about to be written in full into the page tables in one call, rather than by
// a page fault every page, when it is at least 16 pages.
void populateForWriting(void* data, std::size_t bytes) noexcept;

} // namespace vellomar::PageAdvice
