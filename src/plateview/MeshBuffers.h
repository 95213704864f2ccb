#pragma once
// Vertex and index buffers of an object's mesh as the plate view hands them to the renderer:
// interleaved float3 position + float3 normal, and 32-bit indices (none when the mesh lists its
// vertices in drawing order, as STL files give them). Built from MeshData in one pass; nothing here
// touches the renderer, so the work may run on any thread.

#include "model/MeshData.h"

#include <QByteArray>

#include <cstddef>
#include <optional>

namespace vellomar {

struct MeshBuffers {
    static constexpr int stride = 6 * sizeof(float);

    QByteArray vertices; // position (3 floats) and normal (3 floats) per vertex
    QByteArray indices;  // unsigned 32-bit, three per triangle; empty = vertices in order
    std::size_t vertexCount = 0;
    std::size_t triangleCount = 0;
    Vec3f minimum, maximum; // bounds of the drawn vertices
};

// The buffers of a mesh, or none when it cannot be drawn: no positions, no whole triangle, or an
// index that points past the positions or does not fit in 31 bits. Uses the mesh's normals when it
// has one per position; otherwise every triangle gets its own three vertices with the face's normal.
std::optional<MeshBuffers> objectBuffers(const MeshData& mesh);

// A copy of a large mesh with about `targetTriangles` triangles and face normals, drawn while the
// camera moves; none for a mesh of at most `targetTriangles` triangles or one objectBuffers refuses.
std::optional<MeshBuffers> decimatedBuffers(const MeshData& mesh, std::size_t targetTriangles);

} // namespace vellomar
