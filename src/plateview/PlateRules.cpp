/*
 * Turns plate contents and picked values into numbers the view can use. sceneFocus and
 * toolpathFocus choose a centre and radius, which fit framedCameraPosition's arguments, while
 * shownLayerCount and placeOnFaceNormal clean up a layer index and a face normal. No state is
 * kept, so calls may come in any order.
 */
#include "plateview/PlateRules.h"

#include "plateview/PlateFrames.h"
#include "plateview/PlateStyle.h"

#include <algorithm>
#include <cmath>

namespace vellomar::PlateRules {

Vec3f framedCameraPosition(Vec3f center, float radius)
{
    // The floor of 70 takes over below a radius of about 20.6; radius 120 gives d = 408.
    const float d = std::max(radius * 3.4f, 70.0f);
    return center + Vec3f{0.62f * d, 0.58f * d, 0.98f * d};
}

Focus sceneFocus(const std::vector<SceneMesh>& objects)
{
    if (objects.empty())
        return {PlateStyle::emptyPlateCenter, PlateStyle::emptyPlateRadius};
    float height = 0;
    double extentX = 0, extentY = 0;
    for (const SceneMesh& object : objects) {
        height = std::max(height, object.mesh->maxBound.z - object.mesh->minBound.z);
        // Extents run from the bed centre to the object's far edge, because the focus stays over
        // that centre: offset -30 with half extent 10 gives 40.
        extentX = std::max(extentX, std::fabs(object.offsetX) + object.settingsHalfExtents.x);
        extentY = std::max(extentY, std::fabs(object.offsetY) + object.settingsHalfExtents.y);
    }
    const float radius = std::max({static_cast<float>(extentX), static_cast<float>(extentY), 0.55f * height, 18.0f});
    return {{0, std::max(0.4f * height, 5.0f), 0}, radius};
}

Focus toolpathFocus(const GCodeDocument& document)
{
    const float sizeX = document.bounds.max.x - document.bounds.min.x;
    const float sizeZ = document.bounds.max.y - document.bounds.min.y;
    if (!document.layers.empty()) {
        const float top = document.layers.back().z;
        return {{0, std::max(0.45f * top, 8.0f), 0}, std::max(0.55f * std::max({top, sizeX, sizeZ}), 20.0f)};
    }
    const float largest = std::max(sizeX, sizeZ);
    return {{0, 8, 0}, largest > 0 ? std::max(0.55f * largest, 20.0f) : 20.0f};
}

std::int64_t shownLayerCount(double layerIndex)
{
    // Written as a negated test so that not-a-number, which fails the comparison, also gives 0.
    if (!(layerIndex > 0))
        return 0;
    // Beyond any real layer count; keeps the conversion defined.
    const double rounded = std::round(std::min(layerIndex, 1e15));
    return static_cast<std::int64_t>(rounded);
}

std::optional<Vec3f> placeOnFaceNormal(Vec3f sceneNormal)
{
    Vec3f v = PlateFrames::sceneToBed(sceneNormal);
    const float size = length(v);
    if (!std::isfinite(size) || !(size > 0.00001f))
        return std::nullopt;
    v = v / size;
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    // A unit normal of about (0.02, 0, 0.9998) becomes (0, 0, 1).
    if (std::max({ax, ay, az}) > PlateStyle::axisSnap) {
        if (ax >= ay && ax >= az)
            v = {v.x >= 0 ? 1.0f : -1.0f, 0, 0};
        else if (ay >= az)
            v = {0, v.y >= 0 ? 1.0f : -1.0f, 0};
        else
            v = {0, 0, v.z >= 0 ? 1.0f : -1.0f};
    }
    return v / length(v);
}

} // namespace vellomar::PlateRules
