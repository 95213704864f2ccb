#pragma once
// Welds the vertices of one mesh by the exact text of their coordinates: two vertices whose x, y
// and z texts are equal byte for byte are one vertex. The package writes fixed 5-decimal numbers,
// so equal positions give equal texts and no number is ever parsed.
//
// Each vertex arrives as its serialised element ("<vertex x=".." y=".." z=".."/>") with the
// places of its three coordinate texts inside it. The first element of every distinct vertex is
// kept, in order of first occurrence, in one arena; the lookup is a flat open-addressing table of
// 64-bit hashes, so adding a vertex allocates nothing beyond amortised growth.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo {

// A piece of a serialised element: `length` bytes from `offset`.
struct TextSpan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

class VertexWelder {
public:
    VertexWelder();

    // Forgets every vertex (the next mesh starts); keeps the memory for reuse.
    void clear() noexcept;

    // The index of the vertex whose coordinate texts are those of `element` at x, y and z: the index
    // of the first vertex added since clear() with the same three texts, or a new index (size()
    // before the call), in which case the element is kept. The spans must lie inside `element`.
    std::uint32_t add(std::string_view element, TextSpan x, TextSpan y, TextSpan z);

    // The same in steps, for a caller that looks a few vertices ahead: the hash add() files the
    // vertex under, a hint to bring its place in the table into the cache, a second hint (once the
    // first has had time) for the vertex already filed there, and add() with the hash.
    static std::uint64_t hash(std::string_view element, TextSpan x, TextSpan y, TextSpan z) noexcept;
    void prefetch(std::uint64_t hash) const noexcept { __builtin_prefetch(&slots_[hash & mask_]); }
    void prefetchMatch(std::uint64_t hash) const noexcept;
    std::uint32_t add(std::string_view element, TextSpan x, TextSpan y, TextSpan z, std::uint64_t hash);

    // The number of distinct vertices since clear().
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(records_.size()); }

    // The kept elements of the vertices from `first` on, concatenated in index order.
    std::string_view elementsFrom(std::uint32_t first) const noexcept;

private:
    struct Record {
        std::uint64_t offset; // of the element in the arena
        std::uint32_t length;
        TextSpan coordinates[3];
    };
    struct Slot {
        std::uint64_t hash;
        std::uint32_t index;
        std::uint32_t generation; // the slot is taken when this is the current generation
    };

    bool sameCoordinates(const Record& record, std::string_view element, const TextSpan* spans) const noexcept;
    void grow();

    std::string arena_;
    std::vector<Record> records_;
    std::vector<Slot> slots_;
    std::uint64_t mask_ = 0;
    std::uint32_t generation_ = 1;
};

} // namespace quenlo
