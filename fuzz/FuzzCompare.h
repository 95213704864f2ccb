#pragma once
// Shared by the import fuzzers: byte-exact mesh comparison (NaN coordinates compare equal to
// themselves) and a hard stop when two parses of the same input disagree.

#include "model/MeshData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vellomar::fuzz {

template <class T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline bool sameMesh(const MeshData& a, const MeshData& b)
{
    return sameBytes(a.positions, b.positions) && sameBytes(a.indices, b.indices) && sameBytes(a.normals, b.normals) &&
           std::memcmp(&a.minBound, &b.minBound, sizeof a.minBound) == 0 &&
           std::memcmp(&a.maxBound, &b.maxBound, sizeof a.maxBound) == 0;
}

inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The invariants every successful load guarantees.
inline void checkMesh(const MeshData& mesh, bool indicesInRange)
{
    require(mesh.positions.size() >= 3 && mesh.indices.size() >= 3, "at least 3 positions and indices");
    require(mesh.normals.size() == mesh.positions.size(), "one normal per position");
    if (indicesInRange)
        for (std::uint32_t index : mesh.indices)
            require(index < mesh.positions.size(), "index below the vertex count");
}

} // namespace vellomar::fuzz
