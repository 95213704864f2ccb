#pragma once
// Internal to the G-code reader: joins the walks of consecutive pieces of a file (PieceWalk) into
// the layers, statistics and bounds that one walk of the whole file gives. A layer open at the end
// of a piece continues in the next; the per-layer and layer caps are applied here, in file order.

#include "gcode/GCodeDocument.h"
#include "gcode/detail/GCodeWalk.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vellomar::gcode {

// One stretch of a piece that belongs to a layer.
struct StretchRef {
    std::shared_ptr<const PieceWalk> piece;
    std::size_t stretch;
};

// A finished layer before its segments are copied together: its parts in file order, and how
// many of their extrusion and travel segments (from the front) it keeps.
struct LayerPlan {
    std::int64_t index = 0;
    float z = 0;
    std::vector<StretchRef> parts;
    std::size_t extrusions = 0, travel = 0;
};

// Copies the plan's segments into layer, at the exact size.
void buildLayer(const LayerPlan& plan, GCodeLayer& layer);

class LayerJoin {
public:
    LayerJoin(std::size_t segmentCapPerLayer, std::size_t layerCap)
        : cap_(segmentCapPerLayer)
        , layerCap_(layerCap)
    {
    }

    // Adds the next piece in file order; appends the layers it completes to `completed`.
    void add(const std::shared_ptr<const PieceWalk>& piece, std::vector<LayerPlan>& completed);
    // The commit after the last line.
    void finish(std::vector<LayerPlan>& completed);

    // The document without its layers, once finish() has run.
    GCodeDocument document(double bedWidth, double bedDepth) const;

private:
    void commit(std::vector<LayerPlan>& completed);

    std::size_t cap_;
    std::size_t layerCap_;
    std::int64_t layers_ = 0;
    // The open layer.
    LayerPlan open_;
    std::size_t openExtrusions_ = 0, openTravel_ = 0; // all of its segments, kept or not
    // The whole file so far.
    WalkFigures figures_;
    std::int64_t segments_ = 0;
    bool truncated_ = false;
};

} // namespace vellomar::gcode
