/*
 * Converts orientations between Euler angles, rotation matrices and quaternions, and measures a
 * mesh after it is turned. Matrices act on column vectors, so Rz·Ry·Rx turns about X first, and
 * the angle and quaternion conversions read such a matrix back element by element. The functions
 * that take a mesh turn it about the middle of its stored box, so they need minBound and maxBound
 * filled in and give results relative to that centre. No state is shared between calls.
 */
#include "model/ObjectMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vellomar::ObjectMath {

namespace {

constexpr double pi = 3.141592653589793;

double radians(double degrees) { return degrees * pi / 180; }
double degrees(double radians) { return radians * 180 / pi; }

// Arguments read row by row as a matrix is written, while Mat3f is filled by columns, so each
// column gathers every third argument. Mixing the two up would transpose the matrix, which for a
// rotation means turning the other way.
Mat3f fromRows(float r00, float r01, float r02, float r10, float r11, float r12, float r20, float r21, float r22)
{
    Mat3f m;
    m.columns[0] = {r00, r10, r20};
    m.columns[1] = {r01, r11, r21};
    m.columns[2] = {r02, r12, r22};
    return m;
}

} // namespace

Mat3f rotationMatrix(double x, double y, double z)
{
    const double ax = radians(x), ay = radians(y), az = radians(z);
    const double sx = std::sin(ax), cx = std::cos(ax);
    const double sy = std::sin(ay), cy = std::cos(ay);
    const double sz = std::sin(az), cz = std::cos(az);
    // Rz·Ry·Rx, every element in 64 bits and rounded once.
    return fromRows(static_cast<float>(cz * cy), static_cast<float>(sx * sy * cz - cx * sz),
                    static_cast<float>(sx * sz + cx * sy * cz), //
                    static_cast<float>(sz * cy), static_cast<float>(cx * cz + sx * sy * sz),
                    static_cast<float>(cx * sy * sz - sx * cz), //
                    static_cast<float>(-sy), static_cast<float>(sx * cy), static_cast<float>(cx * cy));
}

EulerAngles eulerDegrees(const Mat3f& m)
{
    // Element (2, 0) is −sin y. Float rounding can push it slightly past ±1, where asin would give
    // NaN, hence the clamp.
    const double s = std::clamp(-static_cast<double>(m(2, 0)), -1.0, 1.0);
    double x, z;
    if (std::fabs(s) > 0.9999999) {
        // Gimbal lock: the turns about X and Z share one axis, so all of it goes into x.
        x = std::atan2(-static_cast<double>(m(1, 2)), static_cast<double>(m(1, 1)));
        // With y = 90, x = 30 and z = 10 the matrix holds only the difference x − z, so this gives
        // x = 20, z = 0; with y = −90 it holds the sum and x becomes 40. Both rebuild the same
        // matrix.
        z = 0;
    } else {
        x = std::atan2(static_cast<double>(m(2, 1)), static_cast<double>(m(2, 2)));
        z = std::atan2(static_cast<double>(m(1, 0)), static_cast<double>(m(0, 0)));
    }
    const double y = std::asin(s);
    return {degrees(x), degrees(y), degrees(z)};
}

Mat3f align(Vec3f from, Vec3f to)
{
    const float fromLength = length(from), toLength = length(to);
    // Written as !(… > 0) so that NaN is refused along with zero, including a vector so short that
    // its squared length underflows to zero.
    if (!std::isfinite(fromLength) || !(dot(from, from) > 0) || !std::isfinite(toLength) || !(dot(to, to) > 0))
        return Mat3f::identity();
    const Vec3f u = from / fromLength, v = to / toLength;
    const float d = dot(u, v);
    // Two float steps below 1: closer than that the directions already agree.
    const float nearlyOne = std::bit_cast<float>(std::uint32_t{0x3F7FFFFE});
    if (d > nearlyOne)
        return Mat3f::identity();
    if (d < -nearlyOne) {
        // Opposite directions: a half-turn about any axis perpendicular to u. Crossing with the
        // coordinate axis least aligned with u keeps that axis well conditioned.
        const float ux = std::fabs(u.x), uy = std::fabs(u.y), uz = std::fabs(u.z);
        // For u = (0, 0, 1) the X axis is picked, the cross product is (0, 1, 0), and the
        // half-turn below becomes diag(−1, 1, −1), which sends u to (0, 0, −1).
        Vec3f helper = ux <= uy && ux <= uz ? Vec3f{1, 0, 0} : uy <= uz ? Vec3f{0, 1, 0} : Vec3f{0, 0, 1};
        const Vec3f axis = cross(u, helper);
        const Vec3f k = axis / length(axis);
        const float kv[3] = {k.x, k.y, k.z};
        Mat3f half;
        // A half-turn about the unit axis k is 2·k·kᵀ − I.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                half(r, c) = 2 * kv[r] * kv[c] - (r == c ? 1.0f : 0.0f);
        return half;
    }
    // Rodrigues with the unnormalised axis w = u × v (|w| = sin θ, d = cos θ).
    const Vec3f w = cross(u, v);
    // Equals 1 / (1 + d) for unit vectors. The near-parallel and near-opposite pairs have returned
    // by now; with them dot(w, w) would approach zero and spoil the quotient. Turning X into Y
    // gives d = 0, w = (0, 0, 1) and f = 1, so the rows are (0, −1, 0), (1, 0, 0), (0, 0, 1).
    const float f = (1 - d) / dot(w, w);
    return fromRows(d + f * w.x * w.x, f * w.x * w.y - w.z, f * w.x * w.z + w.y, //
                    f * w.x * w.y + w.z, d + f * w.y * w.y, f * w.y * w.z - w.x, //
                    f * w.x * w.z - w.y, f * w.y * w.z + w.x, d + f * w.z * w.z);
}

Bounds rotatedBounds(const MeshData& mesh, const Mat3f& rotation)
{
    const Vec3f c = (mesh.minBound + mesh.maxBound) / 2;
    const Vec3f lo = mesh.minBound - c, hi = mesh.maxBound - c;
    Bounds bounds{};
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of corner picks the low or high side on one axis: corner 5 is binary 101 and
        // takes hi.x, lo.y, hi.z.
        const Vec3f p = rotation * Vec3f{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        if (corner == 0) {
            // The first corner seeds both ends; starting from the zeroed bounds would wrongly
            // force the origin into the result.
            bounds = {p, p};
            continue;
        }
        // fmin / fmax return the other operand when one is NaN, so NaN components are skipped.
        bounds.min = {std::fmin(bounds.min.x, p.x), std::fmin(bounds.min.y, p.y), std::fmin(bounds.min.z, p.z)};
        bounds.max = {std::fmax(bounds.max.x, p.x), std::fmax(bounds.max.y, p.y), std::fmax(bounds.max.z, p.z)};
    }
    return bounds;
}

float lowestRotatedZ(std::span<const Vec3f> positions, const Vec3f& centre, const Mat3f& rotation)
{
    // Infinity is neutral under minimum, so an empty stretch cannot disturb results merged from
    // several stretches.
    float lowest = std::numeric_limits<float>::infinity();
    for (const Vec3f& vertex : positions) {
        const float z = (rotation * (vertex - centre)).z;
        if (z < lowest) // NaN heights never win
            lowest = z;
    }
    return lowest;
}

std::optional<float> lowestRotatedZ(const MeshData& mesh, const Mat3f& rotation)
{
    const float lowest = lowestRotatedZ(mesh.positions, (mesh.minBound + mesh.maxBound) / 2.0f, rotation);
    // A mesh without vertices leaves the infinite start value, which is turned into no value here.
    if (!std::isfinite(lowest))
        return std::nullopt;
    return lowest;
}

Vec4f quaternion(const Mat3f& r)
{
    // In each branch s is four times the component being read as s / 4. The branch is chosen so
    // that this component is at least 0.5 in size for a proper rotation, which keeps the divisor
    // away from zero. The identity has t = 3, s = 4 and w = 1.
    const float t = r(0, 0) + r(1, 1) + r(2, 2);
    if (t >= 0) {
        const float s = 2 * std::sqrt(t + 1);
        return {(r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s, s / 4};
    }
    // A half-turn about X, diag(1, −1, −1), has trace −1 and lands here with s = 4, giving (1, 0,
    // 0, 0); dividing by w would fail, as w is 0.
    if (r(0, 0) >= r(1, 1) && r(0, 0) >= r(2, 2)) {
        const float s = 2 * std::sqrt(1 + r(0, 0) - r(1, 1) - r(2, 2));
        return {s / 4, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s, (r(2, 1) - r(1, 2)) / s};
    }
    if (r(1, 1) >= r(2, 2)) {
        const float s = 2 * std::sqrt(1 + r(1, 1) - r(0, 0) - r(2, 2));
        return {(r(0, 1) + r(1, 0)) / s, s / 4, (r(1, 2) + r(2, 1)) / s, (r(0, 2) - r(2, 0)) / s};
    }
    const float s = 2 * std::sqrt(1 + r(2, 2) - r(0, 0) - r(1, 1));
    return {(r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, s / 4, (r(1, 0) - r(0, 1)) / s};
}

} // namespace vellomar::ObjectMath
