/*
 * Gives each distinct coordinate triple an index by looking its hash up in a linear-probing table
 * and comparing the texts on a hit. Slots refer to records, and records refer to element text
 * appended to one arena, so index order is also arena order. The generation number decides which
 * slots count as taken, letting clear start a new mesh without touching the table.
 */
#include "VertexWelder.h"

#include <cstring>

namespace quenlo {

namespace {

// The slot count must be a power of two, since hash & mask_ stands in for a remainder; grow keeps
// this by doubling.
constexpr std::uint64_t kInitialSlots = 1u << 12;
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// The multiplication carries low bits upwards and the shift folds high bits back down, where the
// table mask reads them.
std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept
{
    hash ^= word;
    hash *= kMultiplier;
    return hash ^ (hash >> 31);
}

// Eight bytes at a time; the tail word carries the text's length, so "1" + "23" and "12" + "3"
// hash apart.
std::uint64_t hashText(std::uint64_t hash, const char* text, std::size_t length) noexcept
{
    while (length >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text, 8);
        hash = mix(hash, word);
        text += 8;
        length -= 8;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text, length);
    // At most 7 bytes remain here, so the length fits in the top byte. A text of exactly 8 bytes
    // still mixes in a tail word of zero.
    return mix(hash, tail ^ (static_cast<std::uint64_t>(length) << 56));
}

std::uint64_t finish(std::uint64_t hash) noexcept
{
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    return hash ^ (hash >> 33);
}

} // namespace

VertexWelder::VertexWelder()
    : slots_(kInitialSlots, Slot{0, 0, 0})
    , mask_(kInitialSlots - 1)
{
}

void VertexWelder::clear() noexcept
{
    arena_.clear();
    records_.clear();
    // A new generation empties every slot at once; after a wrap-around the slots are reset.
    if (++generation_ == 0) {
        for (Slot& slot : slots_)
            slot.generation = 0;
        // Generation 0 marks slots that were never filled, so the current generation must not be
        // 0.
        generation_ = 1;
    }
}

bool VertexWelder::sameCoordinates(const Record& record, std::string_view element, const TextSpan* spans) const noexcept
{
    const char* kept = arena_.data() + record.offset;
    for (int axis = 0; axis < 3; ++axis) {
        const TextSpan& mine = record.coordinates[axis];
        const TextSpan& theirs = spans[axis];
        if (mine.length != theirs.length ||
            std::memcmp(kept + mine.offset, element.data() + theirs.offset, mine.length) != 0)
            return false;
    }
    return true;
}

std::uint64_t VertexWelder::hash(std::string_view element, TextSpan x, TextSpan y, TextSpan z) noexcept
{
    std::uint64_t hash = 0;
    for (const TextSpan& span : {x, y, z})
        hash = hashText(hash, element.data() + span.offset, span.length);
    return finish(hash);
}

// Looks at the home slot only; a vertex displaced by a collision gets no hint, which costs time
// but never correctness.
void VertexWelder::prefetchMatch(std::uint64_t hash) const noexcept
{
    const Slot& slot = slots_[hash & mask_];
    if (slot.generation == generation_ && slot.hash == hash) {
        const Record& record = records_[slot.index];
        __builtin_prefetch(&record);
        __builtin_prefetch(arena_.data() + record.offset);
    }
}

std::uint32_t VertexWelder::add(std::string_view element, TextSpan x, TextSpan y, TextSpan z)
{
    return add(element, x, y, z, hash(element, x, y, z));
}

// The hash must come from hash() with the same element and spans, or an equal vertex filed earlier
// may be missed.
std::uint32_t VertexWelder::add(std::string_view element, TextSpan x, TextSpan y, TextSpan z, std::uint64_t hash)
{
    const TextSpan spans[3] = {x, y, z};
    std::uint64_t position = hash & mask_;
    while (true) {
        const Slot& slot = slots_[position];
        // Single vertices are never removed, so the first free slot proves the vertex is new and
        // is also where it belongs.
        if (slot.generation != generation_)
            break;
        if (slot.hash == hash && sameCoordinates(records_[slot.index], element, spans))
            return slot.index;
        position = (position + 1) & mask_;
    }

    const auto index = static_cast<std::uint32_t>(records_.size());
    // The record takes the arena's size as its offset, so it must be made before the element is
    // appended.
    records_.push_back(Record{arena_.size(), static_cast<std::uint32_t>(element.size()), {x, y, z}});
    arena_.append(element);
    slots_[position] = Slot{hash, index, generation_};
    // At most half full keeps the probe runs short.
    if (records_.size() * 2 > slots_.size())
        grow();
    return index;
}

void VertexWelder::grow()
{
    std::vector<Slot> larger(slots_.size() * 2, Slot{0, 0, 0});
    const std::uint64_t mask = larger.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.generation != generation_)
            continue;
        // Stored hashes are reused and no texts compared, as the entries are already known to be
        // distinct.
        std::uint64_t position = slot.hash & mask;
        while (larger[position].generation == generation_)
            position = (position + 1) & mask;
        larger[position] = slot;
    }
    slots_ = std::move(larger);
    mask_ = mask;
}

std::string_view VertexWelder::elementsFrom(std::uint32_t first) const noexcept
{
    if (first >= records_.size())
        return {};
    // Runs to the end of the arena. The view is invalidated when a later add appends an element or
    // clear is called.
    return std::string_view(arena_).substr(records_[first].offset);
}

} // namespace quenlo
