#pragma once
// The plate view's three frames and the conversions between them, in one place.
//
//   G-code space: origin at the bed's front-left corner, Z up, millimetres (what the engine writes and
//                 the plate package holds).
//   Bed frame:    origin at the bed centre, x right, y away from the viewer, z up (object offsets,
//                 orientations, ground offsets and face normals).
//   Scene frame:  origin at the bed centre, x right, y up, z towards the viewer (what Quick 3D draws;
//                 toolpath segments already arrive in it, and picks come back in it).
//
// The bed-frame node of the scene is turned −90° about x, so bed (x, y, z) sits at scene (x, z, −y).

#include "model/SceneObject.h"
#include "model/Vector.h"

namespace vellomar::PlateFrames {

// A bed-frame point or direction in the scene frame.
constexpr Vec3f bedToScene(Vec3f bed) { return {bed.x, bed.z, -bed.y}; }

// A scene-frame point or direction (a pick's world normal) in the bed frame: (x, −z, y).
constexpr Vec3f sceneToBed(Vec3f scene) { return {scene.x, -scene.z, scene.y}; }

// A G-code point of a bed of bedWidth × bedDepth mm in the scene frame: (X − W/2, Z, D/2 − Y).
constexpr Vec3f gcodeToScene(Vec3f gcode, double bedWidth, double bedDepth)
{
    return {static_cast<float>(gcode.x - bedWidth / 2), gcode.z, static_cast<float>(bedDepth / 2 - gcode.y)};
}

// Rotates v by the unit quaternion q = (x, y, z, w).
inline Vec3f rotate(Vec4f q, Vec3f v)
{
    // v + 2w (u × v) + 2 u × (u × v), with u the vector part.
    const Vec3f u{q.x, q.y, q.z};
    const Vec3f t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

// Where the plate view draws mesh vertex `vertex` of `object`, in the bed frame: centred on the mesh's
// box centre, turned by the snapshot's orientation, lifted by the ground offset and moved by the offsets.
// The node chain placement → centring → geometry applies exactly this.
inline Vec3f placedInBed(const SceneMesh& object, Vec3f vertex)
{
    const Vec3f centred = vertex - object.mesh->center();
    const Vec3f turned = rotate(object.orientation, centred);
    return turned + Vec3f{static_cast<float>(object.offsetX), static_cast<float>(object.offsetY), object.groundOffset};
}

} // namespace vellomar::PlateFrames
