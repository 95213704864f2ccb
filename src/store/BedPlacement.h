#pragma once
// The rules that keep objects on the bed: the footprint of a rotated object, the offset limits that
// hold it 1 mm inside the bed edges, and the search for a free spot for a newly loaded object.
// Bed size and offsets in mm, offsets measured from the bed centre. Also the one rule that decides
// whether a placed object fits the printer's build volume. Pure functions; the store's
// refreshGroundOffset / clampOffsets / autoPlaceIfNeeded and its slice precondition apply them.

#include "model/MeshData.h"
#include "model/ObjectMath.h"
#include "model/Presets.h"
#include "model/SceneObject.h"

#include <optional>
#include <vector>

namespace vellomar::BedPlacement {

struct Extent {
    double x, y;
};

// The X and Y extent of the mesh's rotated bounds under the settings' rotation: taken in 32 bits,
// then widened.
Extent footprint(const MeshData& mesh, const ObjectSettings& settings);

// How far the centre may move from the bed centre along an axis: max(0, bed/2 − size/2 − 1).
double offsetLimit(double bedLength, double size);
// offset limited to ±offsetLimit(bedLength, size).
double clampOffset(double offset, double bedLength, double size);

// A neighbour's rectangle measured from the bed's corner, with a 2.5 mm margin on every side.
struct Rectangle {
    double minX, minY, maxX, maxY;
};
Rectangle occupied(Extent neighbour, double offsetX, double offsetY, double bedWidth, double bedDepth);

struct Offsets {
    double x, y;
    friend bool operator==(const Offsets&, const Offsets&) = default;
};
// The first of the 849 candidate offsets — the centre, then rings 1…8 of grid positions spaced by
// the object's size plus 5 mm (at least 10 mm) — at which an object of extent `own` fits the bed
// (1 mm inside every edge, inclusive) and overlaps no rectangle of `neighbours` (touching an edge is
// allowed). None when no candidate qualifies.
std::optional<Offsets> freeSpot(Extent own, const std::vector<Rectangle>& neighbours, double bedWidth, double bedDepth);

// The bounds of the mesh's vertices after `rotation`, relative to the mesh's box centre, each vertex
// computed as the plate package bakes it (R·(v − c) in 32 bits). Tighter than rotatedBounds, which
// rotates the box corners. Non-finite components are skipped; no vertices give zero bounds.
ObjectMath::Bounds vertexBounds(const MeshData& mesh, const Mat3f& rotation);

// Where an object lands in the bed frame (origin at the bed centre) once grounded: its X and Y
// ranges and its height above the bed, from its vertexBounds and the settings' offsets.
struct PlacedBox {
    double minX, maxX, minY, maxY, height;
    Extent size() const { return {maxX - minX, maxY - minY}; }
};
PlacedBox placedBox(const ObjectMath::Bounds& bounds, const ObjectSettings& settings);

// The build volume check: the box lies within ±buildWidth/2, ±buildDepth/2 and 0…buildHeight,
// allowing 0.001 mm for rounding. G-code outside it would drive the head past the bed.
bool fitsBuildVolume(const PlacedBox& box, const PrinterPreset& printer);

} // namespace vellomar::BedPlacement
