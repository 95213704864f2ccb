/*
 * Turns tokenised line records into layers of drawable segments and print figures, following the
 * machine state from record to record. A walk built with caps covers a whole file: walk() takes
 * the records in file order and finish() yields the document. A walk built from an entry state
 * covers one piece, and finishPiece() yields stretches cut at layer commits, with figures that
 * WalkFigures::append() joins in file order. An entry state can be found without drawing:
 * summarize() condenses a piece by itself, applyTransfer() carries a state across it, and
 * advance() replays the records when the transfer is refused.
 */
#include "gcode/detail/GCodeWalk.h"

#include "model/PageAdvice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellomar::gcode {

namespace {

// A move extrudes when E grows by more than this.
constexpr double kExtrusionMargin = 0.000001;
// A Z change beyond this starts a new layer (when the current one holds segments).
constexpr double kLayerZStep = 0.0005;
// Segments of 0.02 mm or shorter are not drawn: the limit on the squared length, compared in 32 bits.
constexpr float kMinimumSquaredLength = 0.0004f;

// `chosen` when `condition`, else `other`, by bit masks: the axis words of moves change from line
// to line with no pattern a branch predictor could learn. Exact for every value, signed zeros and
// NaNs included.
inline double select(bool condition, double chosen, double other)
{
#if defined(__SSE2__)
    // In the vector registers the doubles live in, without a trip through the integer ones.
    const __m128d mask = _mm_castsi128_pd(_mm_cvtsi64_si128(-static_cast<long long>(condition)));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(chosen)), _mm_andnot_pd(mask, _mm_set_sd(other))));
#else
    // Negating 1 in unsigned arithmetic gives all ones and negating 0 gives zero, so exactly one
    // operand survives the masking below.
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(condition);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(chosen) & mask) |
                                 (std::bit_cast<std::uint64_t>(other) & ~mask));
#endif
}

struct Target {
    double x, y, z, e;
};

// Where a move goes. Relative words add to the position before the line, so a repeated letter
// replaces; absolute positioning does not govern E.
inline Target moveTarget(const MachineState& state, const LineRecord& record)
{
    const std::uint8_t mask = record.mask;
    const bool absolute = state.absolutePositioning;
    // Both arms are computed for each axis and the masks pick one. From X 10, the word X5 gives 5
    // in absolute mode and 15 in relative mode; with no X word the result stays 10.
    return {
        select(mask & kHasX, select(absolute, record.values[0], state.x + record.values[0]), state.x),
        select(mask & kHasY, select(absolute, record.values[1], state.y + record.values[1]), state.y),
        select(mask & kHasZ, select(absolute, record.values[2], state.z + record.values[2]), state.z),
        select(mask & kHasE, select(state.absoluteExtrusion, record.values[3], state.e + record.values[3]), state.e)};
}

// The machine-state part of every record but a move; false for the other records.
inline bool applyState(MachineState& state, const LineRecord& record)
{
    switch (record.op) {
    case LineOp::setPosition:
        if (record.mask & kHasX)
            state.x = record.values[0];
        if (record.mask & kHasY)
            state.y = record.values[1];
        if (record.mask & kHasZ)
            state.z = record.values[2];
        if (record.mask & kHasE)
            state.e = record.values[3];
        return true;
    case LineOp::absolutePositioning:
        state.absolutePositioning = true;
        return true;
    case LineOp::relativePositioning:
        state.absolutePositioning = false;
        return true;
    case LineOp::absoluteExtrusion:
        state.absoluteExtrusion = true;
        return true;
    case LineOp::relativeExtrusion:
        state.absoluteExtrusion = false;
        return true;
    case LineOp::setZ:
        // A setZ record carries its height in slot 0, not in slot 2 where a move keeps Z.
        state.z = record.values[0];
        return true;
    case LineOp::setKind:
        // Here the mask holds the kind's number, not axis bits.
        state.kind = static_cast<ExtrusionKind>(record.mask);
        return true;
    default:
        return false;
    }
}

// The last record wins, even one without a value: it clears what an earlier record gave.
inline void see(StatisticSeen& statistic, const LineRecord& record)
{
    statistic.seen = true;
    statistic.value = (record.mask & kHasValue) ? std::optional<double>(record.values[0]) : std::nullopt;
}

} // namespace

// Reaches the same machine state as walk() over the same records, but builds no segments and
// gathers no figures.
void advance(MachineState& state, const LineRecord* begin, const LineRecord* end)
{
    for (const LineRecord* record = begin; record != end; ++record) {
        if (record->op == LineOp::move) {
            Target target = moveTarget(state, *record);
            state.x = target.x;
            state.y = target.y;
            state.z = target.z;
            state.e = target.e;
        } else {
            applyState(state, *record);
        }
    }
}

// Works without the entry state, so each axis records whether its exit value can be told from the
// piece alone. A relative X5 first makes X dependent; a later set position X0 makes it known
// again, and a further relative X5 then gives a known 5.
PieceTransfer summarize(const LineRecord* begin, const LineRecord* end)
{
    using Axis = PieceTransfer::Axis;
    PieceTransfer transfer;
    MachineState& state = transfer.exit;
    double* const values[4] = {&state.x, &state.y, &state.z, &state.e};
    for (const LineRecord* record = begin; record != end; ++record) {
        switch (record->op) {
        case LineOp::move:
            for (int axis = 0; axis < 4; ++axis) {
                if (!(record->mask & (1u << axis)))
                    continue;
                // The modes are read for each record, so a switch inside the piece governs the
                // moves after it.
                const bool absolute = axis == 3 ? state.absoluteExtrusion : state.absolutePositioning;
                if (absolute) {
                    *values[axis] = record->values[axis];
                    transfer.axes[axis] = Axis::known;
                } else if (transfer.axes[axis] == Axis::known) {
                    *values[axis] = *values[axis] + record->values[axis];
                } else {
                    // The stored value is left alone and means nothing until an absolute word or a
                    // set position makes the axis known.
                    transfer.axes[axis] = Axis::dependent;
                }
            }
            break;
        case LineOp::setPosition:
        case LineOp::setZ:
            for (int axis = 0; axis < 4; ++axis) {
                bool sets = record->op == LineOp::setZ ? axis == 2 : (record->mask & (1u << axis)) != 0;
                if (sets) {
                    *values[axis] = record->op == LineOp::setZ ? record->values[0] : record->values[axis];
                    transfer.axes[axis] = Axis::known;
                }
            }
            break;
        case LineOp::setKind:
            // Without this flag, exit.kind could not be told apart from the default it started
            // with.
            transfer.kindKnown = true;
            applyState(state, *record);
            break;
        default:
            applyState(state, *record);
            break;
        }
    }
    return transfer;
}

// Returns false with the state untouched, because both checks come before the first write. The
// caller can then still run advance() from the same state.
bool applyTransfer(MachineState& state, const PieceTransfer& transfer)
{
    using Axis = PieceTransfer::Axis;
    // The summary was made from default modes, not from the real entry modes, so it holds only for
    // an entry in absolute modes.
    if (!state.absolutePositioning || !state.absoluteExtrusion)
        return false;
    for (Axis axis : transfer.axes)
        if (axis == Axis::dependent)
            return false;
    const MachineState& exit = transfer.exit;
    if (transfer.axes[0] == Axis::known)
        state.x = exit.x;
    if (transfer.axes[1] == Axis::known)
        state.y = exit.y;
    if (transfer.axes[2] == Axis::known)
        state.z = exit.z;
    if (transfer.axes[3] == Axis::known)
        state.e = exit.e;
    state.absolutePositioning = exit.absolutePositioning;
    state.absoluteExtrusion = exit.absoluteExtrusion;
    if (transfer.kindKnown)
        state.kind = exit.kind;
    return true;
}

GCodeWalk::GCodeWalk(double bedWidth, double bedDepth, std::size_t segmentCapPerLayer, std::size_t layerCap)
    : halfWidth_(bedWidth / 2)
    , halfDepth_(bedDepth / 2)
    , cap_(segmentCapPerLayer)
    , layerCap_(layerCap)
    , pieceMode_(false)
    , openLayerUnknown_(false)
{
    // The first segment starts at the machine origin, which is a bed corner: on a 200 by 200 bed
    // that is (-100, 0, 100) in the display frame.
    point_ = displayPoint(0, 0, 0);
    document_.bedWidth = bedWidth;
    document_.bedDepth = bedDepth;
}

// A piece may hold only part of its first and last layers, so it applies no caps and drops nothing
// here.
GCodeWalk::GCodeWalk(double bedWidth, double bedDepth, const MachineState& entry)
    : halfWidth_(bedWidth / 2)
    , halfDepth_(bedDepth / 2)
    , cap_(std::numeric_limits<std::size_t>::max())
    , layerCap_(std::numeric_limits<std::size_t>::max())
    , pieceMode_(true)
    , openLayerUnknown_(true)
    , state_(entry)
{
    point_ = displayPoint(entry.x, entry.y, entry.z);
}

// The display frame is centred on the bed with Y up, so machine Z becomes Y and machine Y is
// flipped into Z. On a 200 by 200 bed, (150, 30, 3) becomes (50, 3, 70).
inline Vec3f GCodeWalk::displayPoint(double x, double y, double z) const
{
    // Each component in 64 bits, then rounded once to 32.
    return {static_cast<float>(x - halfWidth_), static_cast<float>(z), static_cast<float>(halfDepth_ - y)};
}

inline void GCodeWalk::move(const LineRecord& record)
{
    const Target target = moveTarget(state_, record);
    // E going from 5 to 5.02 extrudes; a retraction from 5 to 4.2, or a move without an E word,
    // counts as travel.
    const bool extruding = (record.mask & kHasE) && state_.e + kExtrusionMargin < target.e;

    // A Z change closes the layer before this move's segment, which then opens the new one.
    if (std::fabs(target.z - state_.z) > kLayerZStep && (dirty_ || openLayerUnknown_))
        commitLayer();

    const Vec3f a = point_;
    const Vec3f b = displayPoint(target.x, target.y, target.z);
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float squaredLength = dx * dx + dy * dy + dz * dz;
    if (squaredLength > kMinimumSquaredLength) {
        if (extruding) {
            if (extrusions_.size() < cap_)
                extrusions_.push_back({a, b, state_.kind});
            else
                document_.truncated = true;
            // Bounds cover every extrusion, kept or dropped by the cap.
            figures_.include(a, b);
        } else if (travel_.size() < cap_) {
            travel_.push_back({a, b, ExtrusionKind::travel});
        }
        // Counts segments dropped by the cap as well, so the total can exceed what the layers
        // hold.
        ++document_.totalSegments;
        dirty_ = true;
    }
    state_.x = target.x;
    state_.y = target.y;
    state_.z = target.z;
    state_.e = target.e;
    // The start point advances even when the segment was too short to draw, so a run of 0.01 mm
    // moves draws nothing rather than adding up to a line.
    point_ = b;
    // Display Y is machine Z, so a layer takes the height of its last move.
    layerZ_ = b.y;
    hasMove_ = true;
}

void GCodeWalk::walk(const LineRecord* begin, const LineRecord* end)
{
    for (const LineRecord* record = begin; record != end; ++record) {
        switch (record->op) {
        case LineOp::move:
            move(*record);
            break;
        case LineOp::layerChange:
            commitLayer();
            break;
        case LineOp::estimate:
            see(figures_.estimate, *record);
            break;
        case LineOp::totalFilamentMM:
            see(figures_.totalMM, *record);
            break;
        case LineOp::filamentMM:
            see(figures_.mm, *record);
            break;
        case LineOp::totalFilamentGrams:
            see(figures_.totalGrams, *record);
            break;
        case LineOp::filamentGrams:
            see(figures_.grams, *record);
            break;
        default:
            applyState(state_, *record);
            // These records shift the coordinates without drawing, and point_ must follow state_.
            // After X50, a set position X0 and a move to X10 draw from 0 to 10, not from 50.
            if (record->op == LineOp::setPosition || record->op == LineOp::setZ)
                point_ = displayPoint(state_.x, state_.y, state_.z);
            break;
        }
    }
}

// move() calls this before it updates state_, so the closing layer still sees the old position.
void GCodeWalk::commitLayer()
{
    if (pieceMode_) {
        endStretch(true);
        // Until the first commit, a piece cannot tell whether the layer open at its start already
        // holds segments, so move() ends the stretch at a Z change even with nothing drawn.
        openLayerUnknown_ = false;
        dirty_ = false;
        return;
    }
    if (dirty_ && (!extrusions_.empty() || !travel_.empty()) && document_.layers.size() >= layerCap_) {
        document_.truncated = true; // past the layer cap: the layer is dropped
    } else if (dirty_ && (!extrusions_.empty() || !travel_.empty())) {
        GCodeLayer& layer = document_.layers.emplace_back();
        layer.index = layerIndex_;
        layer.z = layerZ_;
        // Reserving first fixes the buffer whose address goes to the call below; assigning the
        // same count then fills that buffer without reallocating.
        layer.extrusions.reserve(extrusions_.size());
        PageAdvice::populateForWriting(layer.extrusions.data(), extrusions_.size() * sizeof(GCodeSegment));
        layer.extrusions.assign(extrusions_.begin(), extrusions_.end());
        layer.travel.assign(travel_.begin(), travel_.end());
    }
    // Clearing keeps the capacity for the next layer.
    extrusions_.clear();
    travel_.clear();
    // Layers without segments use up no index, so an index always equals the layer's place in the
    // document.
    layerIndex_ = static_cast<std::int64_t>(document_.layers.size());
    layerZ_ = static_cast<float>(state_.z);
    hasMove_ = false;
    dirty_ = false;
}

void GCodeWalk::endStretch(bool commit)
{
    WalkStretch& stretch = stretches_.emplace_back();
    stretch.extrusions = std::move(extrusions_);
    stretch.travel = std::move(travel_);
    stretch.hasMove = hasMove_;
    // Meaningful only when hasMove is true: a commit in piece mode does not reset layerZ_, so an
    // older height may remain.
    stretch.lastMoveZ = layerZ_;
    stretch.endsWithCommit = commit;
    extrusions_ = {};
    travel_ = {};
    hasMove_ = false;
}

void WalkFigures::include(Vec3f a, Vec3f b) noexcept
{
    minX = std::min(minX, std::min(a.x, b.x));
    maxX = std::max(maxX, std::max(a.x, b.x));
    // The Y bounds come from display Z, the flipped machine Y.
    minY = std::min(minY, std::min(a.z, b.z));
    maxY = std::max(maxY, std::max(a.z, b.z));
}

// `next` must come later in the file: its statistics replace earlier ones whenever seen, even when
// empty, just as in a single walk. The bounds merge in any order.
void WalkFigures::append(const WalkFigures& next) noexcept
{
    for (auto member : {&WalkFigures::estimate, &WalkFigures::totalMM, &WalkFigures::mm, &WalkFigures::totalGrams,
                        &WalkFigures::grams})
        if ((next.*member).seen)
            this->*member = next.*member;
    minX = std::min(minX, next.minX);
    minY = std::min(minY, next.minY);
    maxX = std::max(maxX, next.maxX);
    maxY = std::max(maxY, next.maxY);
}

void WalkFigures::applyTo(GCodeDocument& document, double bedWidth, double bedDepth) const
{
    document.estimatedSeconds = estimate.value;
    // A total takes precedence, and the plain figure serves only when the total has no value.
    document.filamentMM = totalMM.value ? totalMM.value : mm.value;
    document.filamentGrams = totalGrams.value ? totalGrams.value : grams.value;
    // Any included extrusion leaves maxX at or above minX, so an inverted range marks the empty
    // case.
    if (maxX < minX) {
        // Nothing was extruded: the whole bed.
        document.bounds.min = {static_cast<float>(-(bedWidth / 2)), static_cast<float>(-(bedDepth / 2))};
        document.bounds.max = {static_cast<float>(bedWidth / 2), static_cast<float>(bedDepth / 2)};
    } else {
        document.bounds.min = {minX, minY};
        document.bounds.max = {maxX, maxY};
    }
}

GCodeDocument GCodeWalk::finish()
{
    // The last layer has no later Z change to close it, so it must be committed before the
    // document is handed over.
    commitLayer();
    figures_.applyTo(document_, halfWidth_ * 2, halfDepth_ * 2);
    extrusions_ = {};
    travel_ = {};
    return std::move(document_);
}

PieceWalk GCodeWalk::finishPiece()
{
    // The tail is added even when empty, so a piece with two commits yields three stretches and
    // only the last lacks a commit.
    endStretch(false);
    PieceWalk piece;
    piece.stretches = std::move(stretches_);
    piece.figures = figures_;
    piece.segments = document_.totalSegments;
    return piece;
}

} // namespace vellomar::gcode
