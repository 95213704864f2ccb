/*
 * Places an object on the bed and freezes a loaded one for drawing. The settings' three angles
 * become one rotation matrix, and placing, groundOffset and snapshot all start from it. The
 * snapshot copies the stored centre height instead of working it out again, so whoever changes the
 * rotation or mesh must refresh that height first.
 */
#include "model/SceneObject.h"

#include "model/ObjectMath.h"

#include <cmath>
#include <limits>

namespace vellomar {

Mat3f ObjectSettings::rotation() const { return ObjectMath::rotationMatrix(rotationX, rotationY, rotationZ); }

ObjectSettings ObjectSettings::placing(Vec3f onFaceNormal) const
{
    const float normalLength = length(onFaceNormal);
    // Rejected before the division below, which would otherwise give NaN or infinite components; a
    // vector so long that its length overflows also ends here.
    if (!std::isfinite(normalLength) || !(normalLength > 0))
        return *this;
    const Vec3f down{0, 0, -1};
    const Mat3f alignment = ObjectMath::align(onFaceNormal / normalLength, down);
    // The current rotation first, then the turn that points the face down.
    const ObjectMath::EulerAngles angles = ObjectMath::eulerDegrees(alignment * rotation());
    ObjectSettings placed = *this;
    placed.rotationX = angles.x;
    placed.rotationY = angles.y;
    placed.rotationZ = angles.z;
    return placed;
}

float ObjectSettings::groundOffset(const MeshData& mesh) const
{
    const std::optional<float> lowest = ObjectMath::lowestRotatedZ(mesh, rotation());
    if (!lowest)
        return 0;
    // A lowest vertex at z = -5 lifts the centre to 5. Plain negation would turn 0 into −0.
    return *lowest == 0 ? 0.0f : -*lowest; // +0, never −0
}

std::optional<SceneMesh> SceneMesh::snapshot(const SceneObject& object)
{
    // Everything below dereferences the mesh, so an object that has none yet yields no snapshot.
    if (!object.mesh)
        return std::nullopt;
    const Mat3f r = object.settings.rotation();
    const ObjectMath::Bounds bounds = ObjectMath::rotatedBounds(*object.mesh, r);
    SceneMesh snapshot;
    snapshot.id = object.id;
    snapshot.mesh = object.mesh;
    snapshot.offsetX = object.settings.offsetX;
    snapshot.offsetY = object.settings.offsetY;
    snapshot.orientation = ObjectMath::quaternion(r);
    snapshot.groundOffset = object.groundOffset;
    snapshot.settingsHalfExtents = {static_cast<double>((bounds.max.x - bounds.min.x) / 2),
                                    static_cast<double>((bounds.max.y - bounds.min.y) / 2)};
    return snapshot;
}

bool operator==(const SceneMesh& a, const SceneMesh& b)
{
    return a.id == b.id && a.offsetX == b.offsetX && a.offsetY == b.offsetY && a.orientation == b.orientation &&
           a.groundOffset == b.groundOffset;
}

} // namespace vellomar
