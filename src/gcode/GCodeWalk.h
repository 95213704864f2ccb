#pragma once
// Internal to the G-code reader: the stateful walk over tokenised lines, in file order. It keeps
// the machine state (position, modes, feature kind), cuts the toolpath into layers and gathers
// the statistics; finish() hands over the document.

#include "gcode/GCodeDocument.h"
#include "gcode/GCodeTokenizer.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace vellomar::gcode {

// At most this many extrusion and this many travel segments are kept per layer.
inline constexpr std::size_t kSegmentCapPerLayer = 4'000'000;

// Where committed layers go when they should not be copied out on the walking thread.
class LayerSink {
public:
    virtual ~LayerSink() = default;
    // Takes the layer's segments; leaves both buffers empty (their capacity may be another's).
    virtual void commit(std::int64_t index, float z, std::vector<GCodeSegment>& extrusions,
                        std::vector<GCodeSegment>& travel) = 0;
    // Every committed layer, in order, once all are complete.
    virtual std::vector<GCodeLayer> takeLayers() = 0;
};

class GCodeWalk {
public:
    // Without a sink, layers are copied out on the walking thread.
    GCodeWalk(double bedWidth, double bedDepth, std::size_t segmentCapPerLayer = kSegmentCapPerLayer,
              LayerSink* sink = nullptr);

    void walk(const LineRecord* begin, const LineRecord* end);
    // Commits the last layer and returns the document; the walk is spent afterwards.
    GCodeDocument finish();

private:
    void move(const LineRecord& record);
    void commitLayer();
    Vec3f displayPoint(double x, double y, double z) const;

    double halfWidth_, halfDepth_;
    std::size_t cap_;
    LayerSink* sink_;
    std::int64_t committedLayers_ = 0;

    double x_ = 0, y_ = 0, z_ = 0, e_ = 0;
    Vec3f point_;  // the position in the display frame
    bool absolutePositioning_ = true;
    bool absoluteExtrusion_ = true;
    ExtrusionKind kind_ = ExtrusionKind::other;

    // The current layer. Its segments gather in reusable buffers and are copied out at the exact
    // size when the layer is committed, so the document carries no spare capacity.
    std::int64_t layerIndex_ = 0;
    float layerZ_ = 0;
    std::vector<GCodeSegment> extrusions_, travel_;
    bool dirty_ = false;

    std::optional<double> estimate_, totalMM_, mm_, totalGrams_, grams_;
    float minX_ = std::numeric_limits<float>::max(), minY_ = std::numeric_limits<float>::max();
    float maxX_ = -std::numeric_limits<float>::max(), maxY_ = -std::numeric_limits<float>::max();

    GCodeDocument document_;
};

} // namespace vellomar::gcode
