#include "gcode/GCodeWalk.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vellomar::gcode {

namespace {

// A move extrudes when E grows by more than this.
constexpr double kExtrusionMargin = 0.000001;
// A Z change beyond this starts a new layer (when the current one holds segments).
constexpr double kLayerZStep = 0.0005;
// Segments of 0.02 mm or shorter are not drawn: the limit on the squared length, compared in 32 bits.
constexpr float kMinimumSquaredLength = 0.0004f;

std::optional<double> valueOf(const LineRecord& record)
{
    if (record.mask & kHasValue)
        return record.values[0];
    return std::nullopt;
}

} // namespace

GCodeWalk::GCodeWalk(double bedWidth, double bedDepth, std::size_t segmentCapPerLayer, LayerSink* sink)
    : halfWidth_(bedWidth / 2), halfDepth_(bedDepth / 2), cap_(segmentCapPerLayer), sink_(sink)
{
    point_ = displayPoint(0, 0, 0);
    document_.bedWidth = bedWidth;
    document_.bedDepth = bedDepth;
}

inline Vec3f GCodeWalk::displayPoint(double x, double y, double z) const
{
    // Each component in 64 bits, then rounded once to 32.
    return {static_cast<float>(x - halfWidth_), static_cast<float>(z), static_cast<float>(halfDepth_ - y)};
}

// `chosen` when `condition`, else `other`, by bit masks: the axis words of moves change from line
// to line with no pattern a branch predictor could learn. Exact for every value, signed zeros and
// NaNs included.
inline double select(bool condition, double chosen, double other)
{
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(condition);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(chosen) & mask) |
                                 (std::bit_cast<std::uint64_t>(other) & ~mask));
}

inline void GCodeWalk::move(const LineRecord& record)
{
    const std::uint8_t mask = record.mask;
    // Relative words add to the position before the line, so a repeated letter replaces.
    const double nx = select(mask & kHasX, select(absolutePositioning_, record.values[0], x_ + record.values[0]), x_);
    const double ny = select(mask & kHasY, select(absolutePositioning_, record.values[1], y_ + record.values[1]), y_);
    const double nz = select(mask & kHasZ, select(absolutePositioning_, record.values[2], z_ + record.values[2]), z_);
    const bool hasE = (mask & kHasE) != 0;
    const double ne = select(hasE, select(absoluteExtrusion_, record.values[3], e_ + record.values[3]), e_);
    const bool extruding = hasE && e_ + kExtrusionMargin < ne;

    // A Z change closes the layer before this move's segment, which then opens the new one.
    if (std::fabs(nz - z_) > kLayerZStep && dirty_)
        commitLayer();

    const Vec3f a = point_;
    const Vec3f b = displayPoint(nx, ny, nz);
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float squaredLength = dx * dx + dy * dy + dz * dz;
    if (squaredLength > kMinimumSquaredLength) {
        if (extruding) {
            if (extrusions_.size() < cap_)
                extrusions_.push_back({a, b, kind_});
            else
                document_.truncated = true;
            // Bounds cover every extrusion, kept or dropped by the cap.
            minX_ = std::min(minX_, std::min(a.x, b.x));
            maxX_ = std::max(maxX_, std::max(a.x, b.x));
            minY_ = std::min(minY_, std::min(a.z, b.z));
            maxY_ = std::max(maxY_, std::max(a.z, b.z));
        } else if (travel_.size() < cap_) {
            travel_.push_back({a, b, ExtrusionKind::travel});
        }
        ++document_.totalSegments;
        dirty_ = true;
    }
    x_ = nx;
    y_ = ny;
    z_ = nz;
    e_ = ne;
    point_ = b;
    layerZ_ = b.y;
}

void GCodeWalk::commitLayer()
{
    if (dirty_ && (!extrusions_.empty() || !travel_.empty())) {
        if (sink_) {
            sink_->commit(layerIndex_, layerZ_, extrusions_, travel_);
        } else {
            GCodeLayer& layer = document_.layers.emplace_back();
            layer.index = layerIndex_;
            layer.z = layerZ_;
            layer.extrusions.assign(extrusions_.begin(), extrusions_.end());
            layer.travel.assign(travel_.begin(), travel_.end());
        }
        ++committedLayers_;
    }
    extrusions_.clear();
    travel_.clear();
    layerIndex_ = committedLayers_;
    layerZ_ = static_cast<float>(z_);
    dirty_ = false;
}

void GCodeWalk::walk(const LineRecord* begin, const LineRecord* end)
{
    for (const LineRecord* record = begin; record != end; ++record) {
        switch (record->op) {
        case LineOp::move: move(*record); break;
        case LineOp::setPosition:
            if (record->mask & kHasX) x_ = record->values[0];
            if (record->mask & kHasY) y_ = record->values[1];
            if (record->mask & kHasZ) z_ = record->values[2];
            if (record->mask & kHasE) e_ = record->values[3];
            point_ = displayPoint(x_, y_, z_);
            break;
        case LineOp::absolutePositioning: absolutePositioning_ = true; break;
        case LineOp::relativePositioning: absolutePositioning_ = false; break;
        case LineOp::absoluteExtrusion: absoluteExtrusion_ = true; break;
        case LineOp::relativeExtrusion: absoluteExtrusion_ = false; break;
        case LineOp::layerChange: commitLayer(); break;
        case LineOp::setZ:
            z_ = record->values[0];
            point_ = displayPoint(x_, y_, z_);
            break;
        case LineOp::setKind: kind_ = static_cast<ExtrusionKind>(record->mask); break;
        case LineOp::estimate: estimate_ = valueOf(*record); break;
        case LineOp::totalFilamentMM: totalMM_ = valueOf(*record); break;
        case LineOp::filamentMM: mm_ = valueOf(*record); break;
        case LineOp::totalFilamentGrams: totalGrams_ = valueOf(*record); break;
        case LineOp::filamentGrams: grams_ = valueOf(*record); break;
        }
    }
}

GCodeDocument GCodeWalk::finish()
{
    commitLayer();
    if (sink_)
        document_.layers = sink_->takeLayers();
    GCodeDocument& document = document_;
    document.estimatedSeconds = estimate_;
    document.filamentMM = totalMM_ ? totalMM_ : mm_;
    document.filamentGrams = totalGrams_ ? totalGrams_ : grams_;
    if (maxX_ < minX_) {
        // Nothing was extruded: the whole bed.
        document.bounds.min = {static_cast<float>(-halfWidth_), static_cast<float>(-halfDepth_)};
        document.bounds.max = {static_cast<float>(halfWidth_), static_cast<float>(halfDepth_)};
    } else {
        document.bounds.min = {minX_, minY_};
        document.bounds.max = {maxX_, maxY_};
    }
    extrusions_ = {};
    travel_ = {};
    return std::move(document_);
}

} // namespace vellomar::gcode
