/*
 * Joins separately walked pieces of toolpath into layers. add() takes the pieces in file order and
 * collects references to their stretches in one open layer, which may span several pieces;
 * commit() closes it into a plan. finish() closes the last layer, after which document() can
 * report the totals. Segments are copied only when buildLayer() carries out a plan.
 */
#include "gcode/detail/GCodeLayerJoin.h"

#include <algorithm>

namespace vellomar::gcode {

namespace {

// Appends the first `count` segments of the parts' lists, in order.
template <class List> void gather(const LayerPlan& plan, std::vector<GCodeSegment>& out, std::size_t count, List list)
{
    out.reserve(count);
    for (const StretchRef& part : plan.parts) {
        if (out.size() == count)
            break;
        const std::vector<GCodeSegment>& segments = list(part.piece->stretches[part.stretch]);
        // The last part may be taken only partly: with a count of 5 and parts of 3 and 4 segments,
        // 3 and then 2 are copied.
        std::size_t n = std::min(segments.size(), count - out.size());
        out.insert(out.end(), segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

} // namespace

void buildLayer(const LayerPlan& plan, GCodeLayer& layer)
{
    layer.index = plan.index;
    layer.z = plan.z;
    gather(
        plan, layer.extrusions, plan.extrusions, [](const WalkStretch& s) -> const auto& { return s.extrusions; });
    gather(
        plan, layer.travel, plan.travel, [](const WalkStretch& s) -> const auto& { return s.travel; });
}

void LayerJoin::add(const std::shared_ptr<const PieceWalk>& piece, std::vector<LayerPlan>& completed)
{
    for (std::size_t i = 0; i < piece->stretches.size(); ++i) {
        const WalkStretch& stretch = piece->stretches[i];
        if (!stretch.extrusions.empty() || !stretch.travel.empty()) {
            // Stretches without segments are left out of the plan, but their height and commit
            // below still count.
            open_.parts.push_back({piece, i});
            openExtrusions_ += stretch.extrusions.size();
            openTravel_ += stretch.travel.size();
        }
        if (stretch.hasMove)
            open_.z = stretch.lastMoveZ;
        // Committing inside the loop lets one piece close several layers; whatever follows the
        // last commit stays open for the next piece.
        if (stretch.endsWithCommit)
            commit(completed);
    }
    figures_.append(piece->figures);
    segments_ += piece->segments;
}

void LayerJoin::commit(std::vector<LayerPlan>& completed)
{
    // The layer is dirty exactly when it has segments: pieces keep every one they count.
    if (openExtrusions_ > cap_)
        truncated_ = true;
    // Extrusions and travel are capped separately: with a cap of 100, 130 extrusions and 20 travel
    // moves become 100 and 20. Only cut extrusions mark the result as truncated.
    open_.extrusions = std::min(openExtrusions_, cap_);
    open_.travel = std::min(openTravel_, cap_);
    if (open_.extrusions + open_.travel > 0 && static_cast<std::size_t>(layers_) >= layerCap_) {
        truncated_ = true; // past the layer cap: the layer is dropped
    } else if (open_.extrusions + open_.travel > 0) {
        // Empty layers never get here and so use up no index, which keeps the indices consecutive.
        open_.index = layers_++;
        completed.push_back(std::move(open_));
    }
    // Also clears the parts of a dropped layer, which would otherwise leak into the next one.
    open_ = LayerPlan{};
    openExtrusions_ = 0;
    openTravel_ = 0;
}

// Needed for a last layer that no stretch commits; with no segments open it adds no plan.
void LayerJoin::finish(std::vector<LayerPlan>& completed) { commit(completed); }

// Call it after finish(), since the last commit can still set truncated_. The segment total also
// includes what the caps dropped.
GCodeDocument LayerJoin::document(double bedWidth, double bedDepth) const
{
    GCodeDocument document;
    figures_.applyTo(document, bedWidth, bedDepth);
    document.totalSegments = segments_;
    document.truncated = truncated_;
    document.bedWidth = bedWidth;
    document.bedDepth = bedDepth;
    return document;
}

} // namespace vellomar::gcode
