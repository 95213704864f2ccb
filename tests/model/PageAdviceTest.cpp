#include "model/PageAdvice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace vellomar;

// The advice must never reach past the range it was given: madvise on a page that holds other
// data (dropping it, say) would touch memory that is not the caller's.
TEST(PageAdvice, WholePagesStayInsideTheRange)
{
    constexpr std::size_t page = 4096;
    alignas(4096) static char memory[8 * page];
    struct Case {
        std::size_t start, bytes;
        std::size_t expectedSkip, expectedBytes;
    } cases[] = {
        {0, 4 * page, 0, 4 * page},              // aligned, whole pages
        {0, 4 * page - 1, 0, 3 * page},          // the last page not whole
        {1, 4 * page, page - 1, 3 * page},       // starts just past a page boundary
        {page - 1, page + 1, 1, page},           // exactly one page inside
        {1, page, 0, 0},                         // no whole page inside
        {page, 0, 0, 0},                         // nothing
        {100, page - 200, 0, 0},                 // inside one page
        {page / 2, 5 * page, page / 2, 4 * page} // half pages at both ends
    };
    for (const Case& c : cases) {
        const auto [pages, bytes] = PageAdvice::wholePages(memory + c.start, c.bytes, page);
        EXPECT_EQ(bytes, c.expectedBytes) << c.start << " + " << c.bytes;
        if (c.expectedBytes == 0) {
            EXPECT_EQ(pages, nullptr);
            continue;
        }
        EXPECT_EQ(pages, memory + c.start + c.expectedSkip) << c.start << " + " << c.bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages) % page, 0u);
    }
    EXPECT_EQ(PageAdvice::wholePages(nullptr, 4 * page, page).second, 0u);
}

TEST(PageAdvice, AdviceLeavesTheDataAsItWas)
{
    std::vector<int> list(std::size_t(6) << 20, 7); // 24 MiB: past both thresholds
    PageAdvice::hugePages(list.data(), list.size() * sizeof(int));
    PageAdvice::populateForWriting(list.data(), list.size() * sizeof(int));
    for (std::size_t i = 0; i < list.size(); i += 4096)
        ASSERT_EQ(list[i], 7) << i;
}
