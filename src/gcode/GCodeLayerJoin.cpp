#include "gcode/detail/GCodeLayerJoin.h"

#include <algorithm>

namespace vellomar::gcode {

namespace {

void take(StatisticSeen& whole, const StatisticSeen& piece)
{
    if (piece.seen)
        whole = piece; // the last line in the file wins
}

// Appends the first `count` segments of the parts' lists, in order.
template <class List> void gather(const LayerPlan& plan, std::vector<GCodeSegment>& out, std::size_t count, List list)
{
    out.reserve(count);
    for (const StretchRef& part : plan.parts) {
        if (out.size() == count)
            break;
        const std::vector<GCodeSegment>& segments = list(part.piece->stretches[part.stretch]);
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

void LayerJoin::add(std::shared_ptr<const PieceWalk> piece, std::vector<LayerPlan>& completed)
{
    for (std::size_t i = 0; i < piece->stretches.size(); ++i) {
        const WalkStretch& stretch = piece->stretches[i];
        if (!stretch.extrusions.empty() || !stretch.travel.empty()) {
            open_.parts.push_back({piece, i});
            openExtrusions_ += stretch.extrusions.size();
            openTravel_ += stretch.travel.size();
        }
        if (stretch.hasMove)
            open_.z = stretch.lastMoveZ;
        if (stretch.endsWithCommit)
            commit(completed);
    }
    take(estimate_, piece->estimate);
    take(totalMM_, piece->totalMM);
    take(mm_, piece->mm);
    take(totalGrams_, piece->totalGrams);
    take(grams_, piece->grams);
    segments_ += piece->segments;
    // In file order, so that among equal extremes the first one stays, as in one walk.
    minX_ = std::min(minX_, piece->minX);
    minY_ = std::min(minY_, piece->minY);
    maxX_ = std::max(maxX_, piece->maxX);
    maxY_ = std::max(maxY_, piece->maxY);
}

void LayerJoin::commit(std::vector<LayerPlan>& completed)
{
    // The layer is dirty exactly when it has segments: pieces keep every one they count.
    if (openExtrusions_ > cap_)
        truncated_ = true;
    open_.extrusions = std::min(openExtrusions_, cap_);
    open_.travel = std::min(openTravel_, cap_);
    if (open_.extrusions + open_.travel > 0 && static_cast<std::size_t>(layers_) >= layerCap_) {
        truncated_ = true; // past the layer cap: the layer is dropped
    } else if (open_.extrusions + open_.travel > 0) {
        open_.index = layers_++;
        completed.push_back(std::move(open_));
    }
    open_ = LayerPlan{};
    openExtrusions_ = 0;
    openTravel_ = 0;
}

void LayerJoin::finish(std::vector<LayerPlan>& completed) { commit(completed); }

GCodeDocument LayerJoin::document(double bedWidth, double bedDepth) const
{
    GCodeDocument document;
    document.estimatedSeconds = estimate_.value;
    document.filamentMM = totalMM_.value ? totalMM_.value : mm_.value;
    document.filamentGrams = totalGrams_.value ? totalGrams_.value : grams_.value;
    document.totalSegments = segments_;
    document.truncated = truncated_;
    document.bedWidth = bedWidth;
    document.bedDepth = bedDepth;
    if (maxX_ < minX_) {
        document.bounds.min = {static_cast<float>(-(bedWidth / 2)), static_cast<float>(-(bedDepth / 2))};
        document.bounds.max = {static_cast<float>(bedWidth / 2), static_cast<float>(bedDepth / 2)};
    } else {
        document.bounds.min = {minX_, minY_};
        document.bounds.max = {maxX_, maxY_};
    }
    return document;
}

} // namespace vellomar::gcode
