/*
 * Works out where objects may sit on the bed; the results depend on the arguments alone, and no
 * state is kept. A size in X and Y feeds offsetLimit and clampOffset when an offset is limited,
 * and occupied and freeSpot when a place is searched for. The volume check is a separate path:
 * vertexBounds, then placedBox, then fitsBuildVolume. Offsets count from the bed centre but the
 * rectangles from occupied count from its corner, so freeSpot adds half the bed before comparing
 * the two.
 */
#include "store/BedPlacement.h"

#include "model/ObjectMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellomar {
namespace BedPlacement {

Extent footprint(const MeshData& mesh, const ObjectSettings& settings)
{
    const ObjectMath::Bounds bounds = ObjectMath::rotatedBounds(mesh, settings.rotation());
    const float sizeX = bounds.max.x - bounds.min.x;
    const float sizeY = bounds.max.y - bounds.min.y;
    return {static_cast<double>(sizeX), static_cast<double>(sizeY)};
}

// A 50 mm object on a 200 mm bed may move 100 − 25 − 1 = 74 mm either way. At 199 mm the sum is
// −0.5, so the limit becomes 0 and the object is held at the centre.
double offsetLimit(double bedLength, double size) { return std::max(0.0, bedLength * 0.5 - size * 0.5 - 1); }

double clampOffset(double offset, double bedLength, double size)
{
    const double limit = offsetLimit(bedLength, size);
    // The limit is never negative, so the range cannot turn inside out. The argument order also
    // turns a NaN offset into −limit.
    return std::min(limit, std::max(-limit, offset));
}

Rectangle occupied(Extent neighbour, double offsetX, double offsetY, double bedWidth, double bedDepth)
{
    const double ex = neighbour.x * 0.5, ey = neighbour.y * 0.5;
    const double bx = bedWidth * 0.5, by = bedDepth * 0.5;
    // A 20 mm wide neighbour at offset 0 on a 200 mm bed covers X from 87.5 to 112.5.
    return {bx + offsetX - ex - 2.5, by + offsetY - ey - 2.5, bx + offsetX + ex + 2.5, by + offsetY + ey + 2.5};
}

std::optional<Offsets> freeSpot(Extent own, const std::vector<Rectangle>& neighbours, double bedWidth, double bedDepth)
{
    const double hx = own.x * 0.5, hy = own.y * 0.5;
    const double bx = bedWidth * 0.5, by = bedDepth * 0.5;
    // A 20 mm object steps by 25 mm, which clears an equal neighbour at the centre together with
    // its margin; a 4 mm object would step by 9 and gets 10.
    const double stepX = std::max(10.0, 2 * hx + 5);
    const double stepY = std::max(10.0, 2 * hy + 5);

    const auto qualifies = [&](double cx, double cy) {
        // Written as a negated "fits" test so that a NaN size is rejected too. An object larger
        // than the bed less 2 mm fails here at every candidate.
        if (!(cx - hx >= 1 - bx && cx + hx <= bx - 1 && cy - hy >= 1 - by && cy + hy <= by - 1))
            return false;
        for (const Rectangle& r : neighbours)
            if (r.minY < by + cy + hy && by + cy - hy < r.maxY && r.minX < bx + cx + hx && bx + cx - hx < r.maxX)
                return false;
        return true;
    };

    if (qualifies(0, 0))
        return Offsets{0, 0};
    // Each ring tries its four axis positions before the diagonal ones, so the order of the loops
    // decides which free spot wins.
    for (int ring = 1; ring <= 8; ++ring) {
        const double axis[4][2] = {{ring * stepX, 0}, {-ring * stepX, 0}, {0, ring * stepY}, {0, -ring * stepY}};
        for (const auto& candidate : axis)
            if (qualifies(candidate[0], candidate[1]))
                return Offsets{candidate[0], candidate[1]};
        // Inner grid positions repeat from earlier rings; a repeat gives the same answer, so the
        // order of first appearance is what matters and it is kept.
        for (int i = 1; i <= ring; ++i)
            for (int j = 1; j <= ring; ++j) {
                const double x = i * stepX, y = j * stepY;
                const double grid[4][2] = {{x, y}, {-x, y}, {x, -y}, {-x, -y}};
                for (const auto& candidate : grid)
                    if (qualifies(candidate[0], candidate[1]))
                        return Offsets{candidate[0], candidate[1]};
            }
    }
    return std::nullopt;
}

ObjectMath::Bounds vertexBounds(const MeshData& mesh, const Mat3f& rotation)
{
    const Vec3f centre = (mesh.minBound + mesh.maxBound) / 2.0f;
    constexpr float none = std::numeric_limits<float>::infinity();
    // Starting from reversed infinities lets the first vertex set both ends; without vertices they
    // remain and finiteOrZero turns them into 0.
    Vec3f low{none, none, none}, high{-none, -none, -none};
    for (const Vec3f& vertex : mesh.positions) {
        const Vec3f p = rotation * (vertex - centre);
        // fmin / fmax return the other operand when one is NaN, so NaN components are skipped.
        low = {std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
        high = {std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
    }
    const auto finiteOrZero = [](float value) { return std::isfinite(value) ? value : 0.0f; };
    return {{finiteOrZero(low.x), finiteOrZero(low.y), finiteOrZero(low.z)},
            {finiteOrZero(high.x), finiteOrZero(high.y), finiteOrZero(high.z)}};
}

PlacedBox placedBox(const ObjectMath::Bounds& bounds, const ObjectSettings& settings)
{
    // The package lifts the lowest vertex to z = 0 with the same 32-bit sum it writes.
    const float height = -bounds.min.z + bounds.max.z;
    // The bounds are relative to the box centre, so the offset is simply added: −10 to 10 at
    // offset 30 gives 20 to 40.
    return {settings.offsetX + static_cast<double>(bounds.min.x), settings.offsetX + static_cast<double>(bounds.max.x),
            settings.offsetY + static_cast<double>(bounds.min.y), settings.offsetY + static_cast<double>(bounds.max.y),
            static_cast<double>(height)};
}

bool fitsBuildVolume(const PlacedBox& box, const PrinterPreset& printer)
{
    constexpr double rounding = 0.001;
    const double halfWidth = printer.buildWidth * 0.5 + rounding;
    const double halfDepth = printer.buildDepth * 0.5 + rounding;
    // Only the top is checked in Z because a placed box starts at height 0. A NaN in the box makes
    // a comparison false, so such an object does not fit.
    return box.minX >= -halfWidth && box.maxX <= halfWidth && box.minY >= -halfDepth && box.maxY <= halfDepth &&
           box.height <= printer.buildHeight + rounding;
}

} // namespace BedPlacement

} // namespace vellomar
