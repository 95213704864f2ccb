#pragma once
// An indexed triangle mesh as the importers produce it (millimetres, z up, file coordinates).

#include "model/Vector.h"

#include <cstdint>
#include <vector>

namespace vellomar {

struct MeshData {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices; // three per triangle; the readers keep them below positions.size()
    std::vector<Vec3f> normals;         // one unit normal per position
    Vec3f minBound;
    Vec3f maxBound;

    friend bool operator==(const MeshData&, const MeshData&) = default;

    std::size_t triangleCount() const { return indices.size() / 3; }
    Vec3f center() const { return (minBound + maxBound) * 0.5f; }
};

} // namespace vellomar
