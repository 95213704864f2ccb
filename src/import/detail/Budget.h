#pragma once
// Internal: counting what a reader makes against the model budget (ModelBudget), from the threads
// that read a file's pieces at once.

#include "import/MeshLoaderError.h"
#include "model/MemoryBudget.h"

#include <atomic>
#include <cstdint>

namespace vellomar::MeshLoader::detail {

// How many vertices (or triangles) a reader makes between two looks at the shared totals.
inline constexpr std::uint64_t kBudgetStride = 4096;

class BudgetCount {
public:
    // soup: every three vertices are a triangle (the STL readers), so the vertex total also counts
    // the triangles.
    BudgetCount(const ModelBudget& budget, bool soup) noexcept
        : budget_(budget)
        , soup_(soup)
    {
    }

    // Adds to the totals; false once they are past the budget (and from then on).
    bool add(std::uint64_t vertices, std::uint64_t triangles) noexcept
    {
        const std::uint64_t v = vertices_.fetch_add(vertices, std::memory_order_relaxed) + vertices;
        const std::uint64_t t = triangles_.fetch_add(triangles, std::memory_order_relaxed) + triangles;
        return v <= budget_.maxVertices && (soup_ ? v / 3 : t) <= budget_.maxTriangles;
    }

    bool exceeded() const noexcept
    {
        const std::uint64_t v = vertices_.load(std::memory_order_relaxed);
        const std::uint64_t t = soup_ ? v / 3 : triangles_.load(std::memory_order_relaxed);
        return v > budget_.maxVertices || t > budget_.maxTriangles;
    }

    // The failure for totals past the budget: the triangles when they are past it, else the
    // vertices. For a soup, whichever limit a growing vertex count passes first, so that threads
    // that stop at different counts report the same.
    MeshLoaderError error() const
    {
        const std::uint64_t v = vertices_.load(std::memory_order_relaxed);
        const std::uint64_t t = soup_ ? v / 3 : triangles_.load(std::memory_order_relaxed);
        // A soup passes maxTriangles at 3·maxTriangles + 3 vertices and maxVertices at maxVertices + 1.
        const bool triangles = soup_ ? budget_.maxVertices >= 2 && budget_.maxTriangles <= (budget_.maxVertices - 2) / 3
                                     : t > budget_.maxTriangles;
        if (triangles)
            return MeshLoaderError::tooLarge(MeshLoaderError::Measure::triangles, t, false, budget_.maxTriangles);
        return MeshLoaderError::tooLarge(MeshLoaderError::Measure::vertices, v, false, budget_.maxVertices);
    }

private:
    ModelBudget budget_;
    bool soup_;
    std::atomic<std::uint64_t> vertices_{0}, triangles_{0};
};

} // namespace vellomar::MeshLoader::detail
