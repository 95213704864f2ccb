#pragma once
// Scenes for the plate view tests: box meshes as STL files give them, snapshots, small documents.

#include "gcode/GCodeDocument.h"
#include "model/ObjectMath.h"
#include "model/SceneObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vellomar::testing {

// A box from (0, 0, 0) to size with every triangle's own three vertices and face normals.
inline std::shared_ptr<MeshData> boxMesh(Vec3f size)
{
    const Vec3f c[8] = {{0, 0, 0},      {size.x, 0, 0},      {size.x, size.y, 0},      {0, size.y, 0},
                        {0, 0, size.z}, {size.x, 0, size.z}, {size.x, size.y, size.z}, {0, size.y, size.z}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    auto mesh = std::make_shared<MeshData>();
    for (const auto& face : faces) {
        const Vec3f a = c[face[0]], b = c[face[1]], d = c[face[2]];
        const Vec3f n = cross(b - a, d - a);
        for (int k : face) {
            mesh->indices.push_back(static_cast<std::uint32_t>(mesh->positions.size()));
            mesh->positions.push_back(c[k]);
            mesh->normals.push_back(n / length(n));
        }
    }
    mesh->minBound = {0, 0, 0};
    mesh->maxBound = size;
    return mesh;
}

// The snapshot the store would publish for an object with this mesh and placement.
inline SceneMesh snapshotOf(std::shared_ptr<const MeshData> mesh, ObjectSettings settings = {},
                            Uuid id = Uuid::generate())
{
    SceneObject object;
    object.id = id;
    object.mesh = std::move(mesh);
    object.settings = settings;
    object.groundOffset = settings.groundOffset(*object.mesh);
    return *SceneMesh::snapshot(object);
}

inline GCodeSegment segment(Vec3f a, Vec3f b, ExtrusionKind kind = ExtrusionKind::perimeter) { return {a, b, kind}; }

// A document of `layers` layers, each a closed square of 10 mm at its height with one travel move.
inline std::shared_ptr<GCodeDocument> squaresDocument(int layers, float size = 10)
{
    auto document = std::make_shared<GCodeDocument>();
    for (int i = 0; i < layers; ++i) {
        GCodeLayer layer;
        layer.index = i;
        layer.z = 0.2f * static_cast<float>(i + 1);
        const float y = layer.z;
        const Vec3f p0{0, y, 0}, p1{size, y, 0}, p2{size, y, size}, p3{0, y, size};
        layer.extrusions = {segment(p0, p1), segment(p1, p2), segment(p2, p3), segment(p3, p0)};
        layer.travel = {segment({-5, y, -5}, p0, ExtrusionKind::travel)};
        document->layers.push_back(std::move(layer));
    }
    document->bedWidth = document->bedDepth = 235;
    document->bounds = {{0, 0}, {size, size}};
    return document;
}

inline void expectNear(Vec3f actual, Vec3f expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace vellomar::testing
