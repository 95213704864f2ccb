/*
 * Turns an indexed mesh into the interleaved position-and-normal bytes the renderer draws, either
 * in full or thinned to a rough triangle count. Both ways count whole triangles and check their
 * indices first, since later code uses those indices to read positions unchecked. The full copy
 * keeps the mesh's own normals and indices when there is one normal per position. Otherwise, and
 * for the thinned copy, each triangle is written out with three vertices of its own and a computed
 * face normal.
 */
#include "plateview/MeshBuffers.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vellomar {

namespace {

constexpr std::uint32_t largestDrawableIndex = std::numeric_limits<std::int32_t>::max();

// Reads the first `indexCount` entries unchecked, so the count must not exceed the mesh's indices;
// callers pass the whole triangles times three.
bool drawableIndices(const MeshData& mesh, std::size_t indexCount)
{
    const std::size_t positions = mesh.positions.size();
    for (std::size_t i = 0; i < indexCount; ++i) {
        const std::uint32_t index = mesh.indices[i];
        if (index >= positions || index > largestDrawableIndex)
            return false;
    }
    return true;
}

// Starts inside out, at plus and minus infinity, so the first point sets both bounds. The running
// bound must stay the first argument of min and max: a NaN coordinate then compares false and
// leaves it unchanged.
struct BoundsAccumulator {
    Vec3f minimum{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity()};
    Vec3f maximum{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()};
    void add(Vec3f p)
    {
        minimum = {std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z)};
        maximum = {std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z)};
    }
};

// The normal follows the winding: (0,0,0), (1,0,0), (0,1,0) gives +z. A triangle without area, or
// whose cross product is not finite, gets +z too, which avoids dividing by zero.
Vec3f faceNormal(Vec3f a, Vec3f b, Vec3f c)
{
    const Vec3f n = cross(b - a, c - a);
    const float size = length(n);
    return size > 0 && std::isfinite(size) ? n / size : Vec3f{0, 0, 1};
}

// Every triangle with its own three vertices and its face normal.
MeshBuffers unsharedBuffers(const Vec3f* positions, const std::uint32_t* indices, std::size_t triangles)
{
    MeshBuffers buffers;
    buffers.vertexCount = triangles * 3;
    buffers.triangleCount = triangles;
    // Widened before multiplying, so large meshes do not overflow int. Two triangles take 6
    // vertices of 24 bytes, 144 in all.
    buffers.vertices.resize(static_cast<qsizetype>(buffers.vertexCount) * MeshBuffers::stride);
    auto* out = reinterpret_cast<float*>(buffers.vertices.data());
    BoundsAccumulator bounds;
    for (std::size_t t = 0; t < triangles; ++t) {
        const Vec3f corner[3] = {positions[indices[3 * t]], positions[indices[3 * t + 1]],
                                 positions[indices[3 * t + 2]]};
        const Vec3f n = faceNormal(corner[0], corner[1], corner[2]);
        for (const Vec3f& p : corner) {
            *out++ = p.x, *out++ = p.y, *out++ = p.z;
            *out++ = n.x, *out++ = n.y, *out++ = n.z;
            bounds.add(p);
        }
    }
    buffers.minimum = bounds.minimum;
    buffers.maximum = bounds.maximum;
    return buffers;
}

} // namespace

std::optional<MeshBuffers> objectBuffers(const MeshData& mesh)
{
    const std::size_t triangles = mesh.indices.size() / 3;
    if (mesh.positions.empty() || triangles == 0)
        return std::nullopt;
    const std::size_t indexCount = triangles * 3; // one or two trailing indices make no triangle
    if (!drawableIndices(mesh, indexCount))
        return std::nullopt;
    // Without a normal for each position there is nothing to pair up, so the vertices are split by
    // face and `indices` stays empty.
    if (mesh.normals.size() != mesh.positions.size())
        return unsharedBuffers(mesh.positions.data(), mesh.indices.data(), triangles);

    MeshBuffers buffers;
    buffers.triangleCount = triangles;
    // Every position is copied in its original order, so the mesh's indices remain valid as they
    // are.
    buffers.vertexCount = mesh.positions.size();
    buffers.vertices.resize(static_cast<qsizetype>(buffers.vertexCount) * MeshBuffers::stride);
    auto* out = reinterpret_cast<float*>(buffers.vertices.data());
    BoundsAccumulator bounds;
    for (std::size_t i = 0; i < buffers.vertexCount; ++i) {
        const Vec3f p = mesh.positions[i], n = mesh.normals[i];
        *out++ = p.x, *out++ = p.y, *out++ = p.z;
        *out++ = n.x, *out++ = n.y, *out++ = n.z;
        bounds.add(p);
    }
    buffers.minimum = bounds.minimum;
    buffers.maximum = bounds.maximum;
    // STL meshes list every triangle's own vertices in order; drawing them unindexed saves the
    // index buffer. Any other order keeps its indices.
    bool inOrder = indexCount == mesh.positions.size();
    // A quad with 4 positions and 6 indices already fails on the count; indices 0, 2, 1 over 3
    // positions fail at the second.
    for (std::size_t i = 0; inOrder && i < indexCount; ++i)
        inOrder = mesh.indices[i] == i;
    if (!inOrder) {
        buffers.indices.resize(static_cast<qsizetype>(indexCount) * static_cast<qsizetype>(sizeof(std::uint32_t)));
        std::memcpy(buffers.indices.data(), mesh.indices.data(), indexCount * sizeof(std::uint32_t));
    }
    return buffers;
}

std::optional<MeshBuffers> decimatedBuffers(const MeshData& mesh, std::size_t targetTriangles)
{
    const std::size_t triangles = mesh.indices.size() / 3;
    // This also catches a mesh without a whole triangle, as 0 is never above the target.
    if (triangles <= targetTriangles || mesh.positions.empty())
        return std::nullopt;
    const std::size_t indexCount = triangles * 3;
    if (!drawableIndices(mesh, indexCount))
        return std::nullopt;

    // Weld vertices that share a position (STL repeats them per triangle), so the simplifier sees
    // the surface's connectivity.
    std::vector<unsigned int> remap(mesh.positions.size());
    // A cube stored as 12 separate triangles has 36 vertices and welds to 8, provided equal
    // corners match bit for bit.
    const std::size_t unique = meshopt_generateVertexRemap(remap.data(), mesh.indices.data(), indexCount,
                                                           mesh.positions.data(), mesh.positions.size(), sizeof(Vec3f));
    std::vector<Vec3f> welded(unique);
    meshopt_remapVertexBuffer(welded.data(), mesh.positions.data(), mesh.positions.size(), sizeof(Vec3f), remap.data());
    std::vector<unsigned int> indices(indexCount);
    meshopt_remapIndexBuffer(indices.data(), mesh.indices.data(), indexCount, remap.data());
    remap = {};

    // Any error is accepted: the copy is only shown while the view moves, and the count matters.
    std::vector<unsigned int> simplified(indexCount);
    // The simplifier counts indices, not triangles, in both its target and its result: 1000
    // triangles are asked for as 3000. The output has room for the full input count.
    const std::size_t kept =
        meshopt_simplifySloppy(simplified.data(), indices.data(), indexCount, &welded[0].x, unique, sizeof(Vec3f),
                               targetTriangles * 3, std::numeric_limits<float>::max(), nullptr);
    // A sloppy collapse can leave no triangle at all.
    if (kept < 3)
        return std::nullopt;
    // The simplified indices refer to `welded`, not to the mesh's positions, and welding kept no
    // normals.
    return unsharedBuffers(welded.data(), simplified.data(), kept / 3);
}

} // namespace vellomar
