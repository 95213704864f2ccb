/*
 * Checks the free functions that turn angles, directions and matrices into one another, using
 * expected values worked out by hand. Three angles in degrees become a matrix, and the tests send
 * that matrix back through eulerDegrees, into quaternion, or through rotatedBounds. The align
 * function builds a matrix from two directions instead. Exact comparison is used where a result
 * should carry no rounding, such as an identity, and a small tolerance where sines and cosines
 * enter. The helpers hold no state, so the tests can run in any order.
 */
#include "model/ObjectMath.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vellomar;
using namespace vellomar::ObjectMath;

namespace {

// About eight float rounding steps at 1.0 (one is roughly 1.2e-7), enough for a few
// multiplications on unit-sized values.
constexpr float tolerance = 1e-6f;

void expectNear(Vec3f actual, Vec3f expected, float within = tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, within);
    EXPECT_NEAR(actual.y, expected.y, within);
    EXPECT_NEAR(actual.z, expected.z, within);
}

// Divides by the length without a guard, so the argument must not be zero; the vectors passed in
// here are all nonzero.
Vec3f normalized(Vec3f v) { return v / length(v); }

MeshData box(Vec3f min, Vec3f max)
{
    MeshData mesh;
    // The bits of the corner number choose the coordinates: bit 0 for x, bit 1 for y, bit 2 for z.
    // Corner 5 (binary 101) is {max.x, min.y, max.z}.
    for (int corner = 0; corner < 8; ++corner)
        mesh.positions.push_back({corner & 1 ? max.x : min.x, corner & 2 ? max.y : min.y, corner & 4 ? max.z : min.z});
    mesh.normals.assign(8, Vec3f{0, 0, 1});
    mesh.indices = {0, 1, 2};
    // The bounds are stored beside the positions and not derived from them, so both must describe
    // the same box, with min no greater than max on any axis.
    mesh.minBound = min;
    mesh.maxBound = max;
    return mesh;
}

} // namespace

TEST(RotationMatrix, AxisTurnsAndIdentity)
{
    EXPECT_EQ(rotationMatrix(0, 0, 0), Mat3f::identity());
    // Quarter turns follow the right-hand rule: X goes to Y about Z, Y to Z about X, and Z to X
    // about Y.
    expectNear(rotationMatrix(0, 0, 90) * Vec3f{1, 0, 0}, {0, 1, 0});
    expectNear(rotationMatrix(90, 0, 0) * Vec3f{0, 1, 0}, {0, 0, 1});
    expectNear(rotationMatrix(0, 90, 0) * Vec3f{0, 0, 1}, {1, 0, 0});
    // X first, then Y, then Z: (0, 1, 0) goes to +Z about X, then to +X about Y.
    expectNear(rotationMatrix(90, 90, 0) * Vec3f{0, 1, 0}, {1, 0, 0});
}

// A rotation is rigid: its columns are unit length and orthogonal, and it keeps handedness.
TEST(RotationMatrix, IsOrthonormalForAnyAngles)
{
    const double angles[][3] = {{30, 40, 50}, {-120, 10, 170}, {359.5, -89.9, 0.25}, {1e-6, 720, -45}};
    for (const auto& a : angles) {
        const Mat3f r = rotationMatrix(a[0], a[1], a[2]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Summed in double so that the check adds almost no rounding of its own to that of
                // the float matrix.
                double dot = 0;
                for (int k = 0; k < 3; ++k)
                    dot += double(r(k, i)) * double(r(k, j));
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6) << a[0] << ' ' << a[1] << ' ' << a[2];
            }
        // Expanded along the first row. A mirror also has orthonormal columns, but its determinant
        // is -1, so the sign is what tells the two apart.
        const double determinant = double(r(0, 0)) * (double(r(1, 1)) * r(2, 2) - double(r(1, 2)) * r(2, 1)) -
                                   double(r(0, 1)) * (double(r(1, 0)) * r(2, 2) - double(r(1, 2)) * r(2, 0)) +
                                   double(r(0, 2)) * (double(r(1, 0)) * r(2, 1) - double(r(1, 1)) * r(2, 0));
        EXPECT_NEAR(determinant, 1.0, 1e-6);
    }
}

TEST(EulerDegrees, InvertsRotationMatrix)
{
    struct Case {
        double x, y, z;
    };
    // Every y lies strictly between -90 and 90, because a triple outside that range has a twin
    // inside it: (x, 100, z) is the same rotation as (x + 180, 80, z + 180). Near y = 89 the sine
    // is almost flat, so a float error of 6e-8 grows to about 2e-4 degrees, hence the 1e-3
    // tolerance.
    const Case cases[] = {{30, 40, 50}, {-120, 10, 170}, {10, -60, -30}, {0, 0, 0}, {179, 89, -179}};
    for (const Case& c : cases) {
        const EulerAngles angles = eulerDegrees(rotationMatrix(c.x, c.y, c.z));
        EXPECT_NEAR(angles.x, c.x, 1e-3) << c.x << ' ' << c.y << ' ' << c.z;
        EXPECT_NEAR(angles.y, c.y, 1e-3) << c.x << ' ' << c.y << ' ' << c.z;
        EXPECT_NEAR(angles.z, c.z, 1e-3) << c.x << ' ' << c.y << ' ' << c.z;
    }
}

TEST(EulerDegrees, GimbalLockFoldsZIntoX)
{
    // At y = 90 the X and Z turns share one axis and the matrix depends on x - z alone. With x = 0
    // and z = 45 that is -45, which is returned as x while z becomes exactly 0.
    const EulerAngles up = eulerDegrees(rotationMatrix(0, 90, 45));
    EXPECT_NEAR(up.x, -45, 1e-3);
    EXPECT_NEAR(up.y, 90, 1e-3);
    EXPECT_EQ(up.z, 0);

    // A sine a rounding step past 1 is clamped instead of giving NaN.
    Mat3f beyond = rotationMatrix(0, -90, 0);
    // Entry (2, 0) holds minus the sine of y, so y = -90 puts +1 there. The literal rounds to the
    // next float above 1.
    beyond(2, 0) = 1.0000001f;
    const EulerAngles down = eulerDegrees(beyond);
    EXPECT_EQ(down.y, -90);
    EXPECT_EQ(down.z, 0);
}

TEST(Align, OppositeDirectionsGiveHalfTurnAboutAuxiliaryAxis)
{
    // u = +Z: auxiliary axis X, so the half-turn is about Y.
    Mat3f aboutY;
    // Columns are the images of the axes: X is reversed, Y stays, Z is reversed.
    aboutY.columns[0] = {-1, 0, 0};
    aboutY.columns[1] = {0, 1, 0};
    aboutY.columns[2] = {0, 0, -1};
    EXPECT_EQ(align({0, 0, 1}, {0, 0, -1}), aboutY);

    // u = +X: |ux| is the largest, |uy| <= |uz| picks Y, so the turn is about X × Y = Z.
    const Mat3f fromX = align({1, 0, 0}, {-1, 0, 0});
    expectNear(fromX * Vec3f{1, 0, 0}, {-1, 0, 0});
    expectNear(fromX * Vec3f{0, 0, 1}, {0, 0, 1});

    // u in the XY diagonal: Z is the least aligned axis, so the turn axis lies in the XY plane.
    const Vec3f diagonal = normalized({1, 1, 0});
    const Mat3f fromDiagonal = align(diagonal, diagonal * -1.0f);
    expectNear(fromDiagonal * diagonal, diagonal * -1.0f);
    // The turn axis runs along (1, -1, 0), at right angles to Z, so a half-turn about it reverses
    // Z as well.
    expectNear(fromDiagonal * Vec3f{0, 0, 1}, {0, 0, -1});
}

TEST(Align, DegenerateInputsGiveIdentity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Covers directions that already agree, whatever their length, and vectors with no usable
    // direction. The last case is finite, but 1e-30 squared is 1e-60, below the smallest float, so
    // it is treated like a zero vector.
    const struct {
        Vec3f from, to;
    } cases[] = {
        {{0, 0, 1}, {0, 0, 1}},   {{0, 0, 3}, {0, 0, 1}},   {{0, 0, 0}, {0, 0, 1}},   {{1, 0, 0}, {0, 0, 0}},
        {{nan, 0, 1}, {0, 0, 1}}, {{inf, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, inf, 0}}, {{1e-30f, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(align(c.from, c.to), Mat3f::identity()) << c.from.x << ' ' << c.from.z << ' ' << c.to.y;
}

TEST(Align, TurnsOneDirectionOntoAnother)
{
    // The last two pairs are almost opposite. For an angle 1e-3 short of a half-turn, 1 + cos is
    // about 5e-7, just a few float steps, so a formula dividing by it would lose most of its
    // digits.
    const struct {
        Vec3f from, to;
    } cases[] = {
        {{2, 0, 0}, {0, 3, 0}},      {{1, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {-3, 0.5f, 2}},  {{0.3f, -0.2f, 0.9f}, {0, 0, -1}},
        {{1, 1e-3f, 0}, {-1, 0, 0}}, {{0, 0, 1}, {1e-3f, 0, -1}},
    };
    for (const auto& c : cases) {
        const Mat3f r = align(c.from, c.to);
        // Both sides are normalized because a rotation keeps length: {2, 0, 0} can be turned
        // towards {0, 3, 0} but not onto it.
        expectNear(r * normalized(c.from), normalized(c.to), 1e-5f);
        // A rotation: orthonormal columns.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(dot(r.columns[i], r.columns[j]), i == j ? 1.0f : 0.0f, 1e-5f);
    }
}

TEST(RotatedBounds, BoxOfTheBoxAroundTheCentre)
{
    // The centre is (105, 105, 5), and the bounds come back relative to it, so the far-off
    // position disappears and ±5 remains.
    const MeshData cube = box({100, 100, 0}, {110, 110, 10});
    const Bounds plain = rotatedBounds(cube, Mat3f::identity());
    EXPECT_EQ(plain.min, (Vec3f{-5, -5, -5}));
    EXPECT_EQ(plain.max, (Vec3f{5, 5, 5}));

    const Bounds turned = rotatedBounds(cube, rotationMatrix(0, 0, 45));
    // At 45 degrees the width is 10 * cos 45 + 10 * sin 45, about 14.14; the height along the turn
    // axis stays 10.
    EXPECT_NEAR(turned.max.x - turned.min.x, 10 * std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(turned.max.y - turned.min.y, 10 * std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(turned.max.z - turned.min.z, 10, 1e-4f);
    EXPECT_NEAR(turned.min.x, -turned.max.x, 1e-5f);
}

TEST(Quaternion, TraceMethodBranches)
{
    EXPECT_EQ(quaternion(Mat3f::identity()), (Vec4f{0, 0, 0, 1}));
    // A quaternion holds the sine and cosine of half the angle, with w last. For a 90 degree turn
    // both are sqrt(0.5).
    const float half = std::sqrt(0.5f);
    // For the half-turns w is 0 and cannot serve as divisor, so the largest diagonal entry decides
    // which component is computed first. Since q and -q are the same rotation, the expected signs
    // also fix which of the two is returned.
    const struct {
        double x, y, z;
        Vec4f expected;
    } cases[] = {
        {0, 0, 90, {0, 0, half, half}}, {90, 0, 0, {half, 0, 0, half}},
        {180, 0, 0, {1, 0, 0, 0}}, // trace < 0, R00 largest
        {0, 180, 0, {0, 1, 0, 0}}, // R11 largest
        {0, 0, 180, {0, 0, 1, 0}}, // R22 largest
    };
    for (const auto& c : cases) {
        const Vec4f q = quaternion(rotationMatrix(c.x, c.y, c.z));
        EXPECT_NEAR(q.x, c.expected.x, 1e-6f) << c.x << ' ' << c.y << ' ' << c.z;
        EXPECT_NEAR(q.y, c.expected.y, 1e-6f) << c.x << ' ' << c.y << ' ' << c.z;
        EXPECT_NEAR(q.z, c.expected.z, 1e-6f) << c.x << ' ' << c.y << ' ' << c.z;
        EXPECT_NEAR(q.w, c.expected.w, 1e-6f) << c.x << ' ' << c.y << ' ' << c.z;
    }
}

TEST(Quaternion, RotatesLikeTheMatrix)
{
    const Mat3f r = rotationMatrix(30, 40, 50);
    const Vec4f q = quaternion(r);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1, 1e-6f);
    // v' = v + 2w (q × v) + 2 q × (q × v)
    const Vec3f axis{q.x, q.y, q.z}, v{1, 2, 3};
    // With t = 2 (q × v), the formula above becomes v + w t + q × t. It holds for unit
    // quaternions, which is why the length is checked first. A quaternion with the opposite
    // turning sense would fail here.
    const Vec3f t = cross(axis, v) * 2.0f;
    expectNear(v + t * q.w + cross(axis, t), r * v, 1e-5f);
}
