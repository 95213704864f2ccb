#pragma once
// How large a model this computer can take through the whole chain: the import into a mesh, the
// plate package, the engine's vertex weld and the slicing core. A model file's triangles and
// vertices are counted as it is read, and reading stops as soon as they pass the budget, so a
// small file that expands without limit (one face line of a hundred million corners, a few
// megabytes of compressed 3MF triangles) fails in a moment instead of exhausting the memory.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellomar {

// What the chain holds at its peak per triangle and per vertex of a model, in bytes: the mesh in
// the application, the package text and deflate buffers, the welder's tables and the core's own
// mesh and slices. Measured on binary STL spheres of 1, 3 and 5 million triangles: the application
// takes ~350 bytes a triangle while it packages and keeps ~75, the wrapper ~130 while it welds and
// little after, the core ~510; at most ~610 at once, while the core runs. 800 leaves room for the
// window's own copies of the mesh.
inline constexpr std::uint64_t kChainBytesPerTriangle = 800;
inline constexpr std::uint64_t kChainBytesPerVertex = 200;

struct ModelBudget {
    std::uint64_t maxTriangles = 0;
    std::uint64_t maxVertices = 0;
    // The largest text model file (ASCII STL, OBJ) worth reading: one larger than the whole
    // budget cannot hold a model within it (a text triangle takes over 40 bytes) except by
    // padding, and reading it would take minutes.
    std::uint64_t maxTextBytes = 0;

    // The budget for `bytes` of memory.
    static ModelBudget forMemory(std::uint64_t bytes) noexcept;
    // Half of this process's usable memory (usableMemoryBytes); read once, then kept.
    static ModelBudget ofThisComputer() noexcept;
};

// The memory this process may use: the physical memory, further limited by a cgroup memory limit
// (v2 memory.max, v1 memory.limit_in_bytes, on the process's folder and every folder above it)
// and by an address-space limit (ulimit -v) where one is set.
std::uint64_t usableMemoryBytes() noexcept;

namespace detail {
// A cgroup memory limit text: v2 "max" or a byte count, v1 a byte count (a huge one when unlimited).
std::optional<std::uint64_t> memoryLimitFromCgroup(std::string_view text) noexcept;
} // namespace detail

} // namespace vellomar
