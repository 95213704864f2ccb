#pragma once
// The bed's geometry in the scene frame (y up, bed centre at the origin): the slab, its outline and
// the two grids. Plain data, Qt-free.

#include "model/MeshData.h"
#include "model/Vector.h"

#include <utility>
#include <vector>

namespace vellomar::BedShapes {

using Segment = std::pair<Vec3f, Vec3f>;

// Lines along z at x = −W/2 + step, −W/2 + 2 step, … while x < W/2 − 0.01, then lines along x at
// z = −D/2 + step, … while z < D/2 − 0.01, all at height y. The grid starts at the bed's corner and
// leaves the bed's edges free.
std::vector<Segment> gridLines(float width, float depth, float step, float y);

// The closed rectangle inset `inset` from the bed's edges at height y, as four segments.
std::vector<Segment> outline(float width, float depth, float inset, float y);

// A box of the given size centred at `center` whose edges and corners are rounded with
// `chamferRadius`, limited to half the smallest side (as a chamfered box is).
MeshData roundedBox(Vec3f size, Vec3f center, float chamferRadius, int segmentsPerQuarter = 3);

} // namespace vellomar::BedShapes
