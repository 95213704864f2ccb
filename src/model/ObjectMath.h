#pragma once
// Orientation math shared by grounding, footprints, the plate view and the plate package: Euler
// angles (degrees, applied about X, then Y, then Z) to a rotation matrix and back, aligning one
// direction with another, and box bounds of a rotated mesh.

#include "model/MeshData.h"
#include "model/Vector.h"

#include <optional>
#include <span>

namespace vellomar::ObjectMath {

// R = Rz(z)·Ry(y)·Rx(x), angles in degrees; elements computed in 64 bits, then rounded to 32.
Mat3f rotationMatrix(double x, double y, double z);

struct EulerAngles {
    double x, y, z; // degrees
};
// The angles that rotationMatrix turns back into `matrix`: x, z in [−180, 180], y in [−90, 90].
// Near gimbal lock (|sin y| > 0.9999999) z is 0 and the whole turn about the vertical goes into x.
EulerAngles eulerDegrees(const Mat3f& matrix);

// The rotation that turns direction `from` into direction `to`. Identity when either is zero or
// not finite, or when the two already agree to within float precision.
Mat3f align(Vec3f from, Vec3f to);

struct Bounds {
    Vec3f min, max;
};
// The bounds, relative to the mesh's box centre, of the 8 corners of the mesh's bounding box after
// `rotation`. NaN components are ignored.
Bounds rotatedBounds(const MeshData& mesh, const Mat3f& rotation);

// The lowest z of the mesh's vertices after `rotation` about the mesh's box centre, each computed as
// R·(v − c) in 32 bits — the expression the plate package bakes, so grounding by its negation puts
// the lowest written vertex at exactly z = 0. NaN heights never win; none when no vertex has a
// finite height (no vertices, or only NaN or infinite ones).
std::optional<float> lowestRotatedZ(const MeshData& mesh, const Mat3f& rotation);

// The same over some of a mesh's positions turned about `centre`: +infinity when none is finite.
// The package writer takes it stretch by stretch on several threads.
float lowestRotatedZ(std::span<const Vec3f> positions, const Vec3f& centre, const Mat3f& rotation);

// The unit quaternion (x, y, z, w) of a rotation matrix, by the trace method.
Vec4f quaternion(const Mat3f& rotation);

} // namespace vellomar::ObjectMath
