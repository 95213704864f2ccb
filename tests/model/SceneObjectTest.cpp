/*
 * Checks how an object's settings place its mesh on the bed and what a snapshot of that object
 * carries. The rotation angles give a matrix, from which come the height that lifts the lowest
 * vertex to the bed, the footprint and the orientation; placing works the other way, from a face
 * normal to new angles. SceneMesh::snapshot then gathers id, mesh, offsets and these derived
 * values, provided the object has a mesh. Small generated meshes with easily computed bounds stand
 * in for loaded files.
 */
#include "model/SceneObject.h"

#include "model/ObjectMath.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vellomar;

namespace {

MeshData meshOf(std::vector<Vec3f> positions)
{
    MeshData mesh;
    mesh.positions = std::move(positions);
    // Reads the size from the member, since the parameter has just been moved from.
    mesh.normals.assign(mesh.positions.size(), Vec3f{0, 0, 1});
    for (std::uint32_t i = 0; i < mesh.positions.size(); ++i)
        mesh.indices.push_back(i);
    // An empty mesh keeps its default bounds, because front() needs at least one element.
    if (!mesh.positions.empty()) {
        mesh.minBound = mesh.maxBound = mesh.positions.front();
        for (const Vec3f& p : mesh.positions) {
            // fmin and fmax return the other operand when one is NaN, so a NaN coordinate after
            // the first position does not spoil the bounds.
            mesh.minBound = {std::fmin(mesh.minBound.x, p.x), std::fmin(mesh.minBound.y, p.y),
                             std::fmin(mesh.minBound.z, p.z)};
            mesh.maxBound = {std::fmax(mesh.maxBound.x, p.x), std::fmax(mesh.maxBound.y, p.y),
                             std::fmax(mesh.maxBound.z, p.z)};
        }
    }
    return mesh;
}

MeshData cube(float size, Vec3f origin = {})
{
    std::vector<Vec3f> corners;
    corners.reserve(8);
    // Bits 0, 1 and 2 of the corner number add the size along x, y and z, so the origin is the
    // lowest corner and not the centre.
    for (int corner = 0; corner < 8; ++corner)
        corners.push_back(origin + Vec3f{corner & 1 ? size : 0, corner & 2 ? size : 0, corner & 4 ? size : 0});
    return meshOf(corners);
}

SceneObject loadedObject(MeshData mesh)
{
    SceneObject object;
    object.id = Uuid::generate();
    object.url = "/tmp/Part & Co.STL";
    object.name = "Part & Co";
    object.mesh = std::make_shared<const MeshData>(std::move(mesh));
    return object;
}

} // namespace

TEST(ObjectSettings, GroundOffsetIsExactPerVertex)
{
    // Heights run from 7 to 17, so the centre is at 12 and the lowest vertex 5 below it; the
    // position of the box has no effect.
    const MeshData box = cube(10, {20, -30, 7});
    ObjectSettings settings;
    EXPECT_EQ(settings.groundOffset(box), 5.0f);
    settings.rotationX = 45;
    // Turned by 45 degrees about X, the edge at y = z = -5 from the centre drops to 5 * (sin 45 +
    // cos 45), about 7.07.
    EXPECT_NEAR(settings.groundOffset(box), 5 * std::sqrt(2.0f), 1e-5f);

    // Lowest vertex 10 mm below the centre.
    EXPECT_EQ(ObjectSettings{}.groundOffset(meshOf({{0, 0, 0}, {0, 0, 20}, {4, 0, 12}})), 10.0f);
}

TEST(ObjectSettings, GroundOffsetDegenerateMeshes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ObjectSettings settings;
    EXPECT_EQ(settings.groundOffset(MeshData{}), 0.0f);

    const float flat = settings.groundOffset(meshOf({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}));
    EXPECT_EQ(flat, 0.0f);
    // Negating a lowest height of 0 would give -0, which the comparison above cannot tell from 0.
    EXPECT_FALSE(std::signbit(flat)) << "a lowest height of 0 gives +0";

    // Unusable heights never win; an all-unusable mesh sits at 0.
    MeshData withNaN = cube(10);
    // Added after the bounds were computed, so the centre stays at height 5 and the vertex loop
    // alone has to cope with the NaN.
    withNaN.positions.push_back({nan, nan, nan});
    EXPECT_EQ(settings.groundOffset(withNaN), 5.0f);
    // The bounds reach down to -inf and so does the centre, which leaves every height relative to
    // it infinite or NaN.
    EXPECT_EQ(settings.groundOffset(meshOf({{0, 0, -inf}, {0, 0, 0}, {0, 0, 1}})), 0.0f);
}

TEST(ObjectSettings, PlacingOnFaceNormal)
{
    ObjectSettings settings;
    // Values other than rotations are set so that a field lost in placing shows up in the
    // comparisons below.
    settings.layerHeight = 0.3;
    settings.infill = 40;
    settings.supports = true;
    settings.speedScale = 0.5;
    settings.offsetX = 12;
    settings.offsetY = -7;

    const ObjectSettings down = settings.placing({0, 0, -1});
    EXPECT_EQ(down, settings);

    // The same direction with lengths 1 and 5 must give the same angles: a quarter turn about Y
    // takes +X to -Z.
    for (Vec3f normal : {Vec3f{1, 0, 0}, Vec3f{5, 0, 0}}) {
        const ObjectSettings placed = settings.placing(normal);
        EXPECT_NEAR(placed.rotationX, 0, 1e-4);
        EXPECT_NEAR(placed.rotationY, 90, 1e-4);
        EXPECT_NEAR(placed.rotationZ, 0, 1e-4);
        // Clearing the three angles leaves the remaining fields to be compared with the original,
        // whose angles are 0.
        ObjectSettings rest = placed;
        rest.rotationX = rest.rotationY = rest.rotationZ = 0;
        EXPECT_EQ(rest, settings) << "only the rotations change";
    }
}

TEST(ObjectSettings, PlacingPutsTheClickedFaceDown)
{
    ObjectSettings settings;
    settings.rotationX = 30;
    settings.rotationY = 20;
    settings.rotationZ = 10;
    const Mat3f current = settings.rotation();
    for (Vec3f localNormal : {Vec3f{1, 0, 0}, Vec3f{0, -1, 0}, Vec3f{0, 0, 1}, Vec3f{0.48f, 0.6f, -0.64f}}) {
        // placing expects the normal as seen in the scene, after the current rotation. Its new
        // rotation replaces the old one instead of being added to it, so applying it to the local
        // normal must give (0, 0, -1).
        const Vec3f worldNormal = current * localNormal;
        const Mat3f placed = settings.placing(worldNormal).rotation();
        const Vec3f result = placed * localNormal;
        EXPECT_NEAR(result.x, 0, 1e-5f);
        EXPECT_NEAR(result.y, 0, 1e-5f);
        EXPECT_NEAR(result.z, -1, 1e-5f);
    }
}

TEST(ObjectSettings, PlacingIgnoresUnusableNormals)
{
    ObjectSettings settings;
    settings.rotationZ = 33;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Exact equality: the 33 degrees must come back untouched, without a detour through a matrix
    // that could round them.
    for (Vec3f normal : {Vec3f{0, 0, 0}, Vec3f{nan, 0, -1}, Vec3f{inf, 0, 0}})
        EXPECT_EQ(settings.placing(normal), settings);
}

TEST(SceneMesh, NoSnapshotWhileLoading)
{
    SceneObject loading;
    loading.id = Uuid::generate();
    EXPECT_FALSE(SceneMesh::snapshot(loading).has_value());
}

TEST(SceneMesh, SnapshotOfUnrotatedObject)
{
    SceneObject object = loadedObject(meshOf({{0, 0, 0}, {20, 8, 3}, {5, 1, 1}}));
    object.settings.offsetX = 12.5;
    object.settings.offsetY = -3;
    object.groundOffset = 1.5f;
    const auto snapshot = SceneMesh::snapshot(object);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->id, object.id);
    // Compares pointers: the snapshot shares the object's mesh and does not copy the vertices.
    EXPECT_EQ(snapshot->mesh, object.mesh);
    EXPECT_EQ(snapshot->offsetX, 12.5);
    EXPECT_EQ(snapshot->offsetY, -3);
    EXPECT_EQ(snapshot->groundOffset, 1.5f);
    EXPECT_EQ(snapshot->orientation, (Vec4f{0, 0, 0, 1}));
    // Half of the mesh's 20 by 8 footprint; its height plays no part.
    EXPECT_EQ(snapshot->settingsHalfExtents.x, 10);
    EXPECT_EQ(snapshot->settingsHalfExtents.y, 4);
}

TEST(SceneMesh, SnapshotOfRotatedObject)
{
    SceneObject object = loadedObject(cube(10));
    object.settings.rotationZ = 45;
    const auto snapshot = SceneMesh::snapshot(object);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_NEAR(snapshot->settingsHalfExtents.x, 5 * std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(snapshot->settingsHalfExtents.y, 5 * std::sqrt(2.0), 1e-4);
    // Exact, because the snapshot is expected to go through the same two functions with the same
    // angles.
    EXPECT_EQ(snapshot->orientation, ObjectMath::quaternion(ObjectMath::rotationMatrix(0, 0, 45)));
}

TEST(SceneMesh, EqualityComparesIdAndPlacementOnly)
{
    const SceneObject object = loadedObject(cube(10));
    const SceneMesh base = *SceneMesh::snapshot(object);

    // A different mesh and footprint still compare equal, so comparing snapshots does not reveal a
    // mesh swapped under the same id.
    SceneMesh otherMesh = base;
    otherMesh.mesh = std::make_shared<const MeshData>(cube(3));
    otherMesh.settingsHalfExtents = {99, 99};
    EXPECT_EQ(otherMesh, base);

    const struct {
        const char* field;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*change)(SceneMesh&);
    } changes[] = {
        {"id", [](SceneMesh& m) { m.id = Uuid::generate(); }},
        {"offsetX", [](SceneMesh& m) { m.offsetX += 0.001; }},
        {"offsetY", [](SceneMesh& m) { m.offsetY -= 1; }},
        {"orientation.x", [](SceneMesh& m) { m.orientation.x = 0.5f; }},
        {"orientation.w", [](SceneMesh& m) { m.orientation.w = 0.5f; }},
        {"groundOffset", [](SceneMesh& m) { m.groundOffset = 2; }},
    };
    for (const auto& c : changes) {
        // Starts from a fresh copy each time, so a failure points to the one field named in the
        // message.
        SceneMesh changed = base;
        c.change(changed);
        EXPECT_FALSE(changed == base) << c.field;
    }
}
