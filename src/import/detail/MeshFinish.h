#pragma once
// Internal: the pieces of MeshLoader::finish that the readers call directly.

#include "model/MeshData.h"

#include <cstdint>
#include <vector>

namespace vellomar::MeshLoader::detail {

// finish() for a mesh whose indices are exactly 0, 1, 2, … (every triangle has its own three
// vertices, as the STL readers produce). No vertex is shared, so the normals can be computed in
// pieces on several threads with the same result as the sequential rule.
MeshData finishUnshared(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices, unsigned threads);

// Component-wise bounds of a non-empty list, as finish() defines them, computed on up to `threads`.
void computeBounds(const std::vector<Vec3f>& positions, unsigned threads, Vec3f& minBound, Vec3f& maxBound);

// The list 0, 1, …, count − 1, filled on up to `threads`.
std::vector<std::uint32_t> identityIndices(std::size_t count, unsigned threads);

} // namespace vellomar::MeshLoader::detail
