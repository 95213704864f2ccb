#pragma once
// Internal to the G-code reader: the stateful walk over tokenised lines, in file order. It keeps
// the machine state (position, modes, feature kind), cuts the toolpath into layers and gathers
// the statistics; finish() hands over the document.
//
// For the parallel read the same walk also runs over one piece of the file at a time, from the
// machine state at the piece's start (found by advance(), which is cheap): it then cuts the
// piece into stretches between layer commits instead of layers, and keeps every segment; joining
// the stretches of consecutive pieces into layers (GCodeLayerJoin) gives the whole walk's layers.

#include "gcode/GCodeDocument.h"
#include "gcode/detail/GCodeTokenizer.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace vellomar::gcode {

// At most this many extrusion and this many travel segments are kept per layer.
inline constexpr std::size_t kSegmentCapPerLayer = 4'000'000;
// At most this many layers are kept: forty times the layers of a print the full 250 mm height of
// the bed at 0.05 mm, while a file of millions of one-segment layers stays within tens of MB.
inline constexpr std::size_t kLayerCap = 200'000;

// What the walk carries from line to line apart from the layer being built.
struct MachineState {
    double x = 0, y = 0, z = 0, e = 0;
    bool absolutePositioning = true;
    bool absoluteExtrusion = true;
    ExtrusionKind kind = ExtrusionKind::other;
};

// The machine state after the records, from the state before them: the walk's effect on
// position, modes and kind, without building anything.
void advance(MachineState& state, const LineRecord* begin, const LineRecord* end);

// What a piece does to the machine state when it starts with absolute positioning and absolute
// extrusion (as the engine's files do throughout): per axis, whether the piece leaves the value
// as it found it, or sets it to a value that does not depend on where it started.
struct PieceTransfer {
    enum class Axis : std::uint8_t { untouched, known, dependent };
    Axis axes[4] = {Axis::untouched, Axis::untouched, Axis::untouched, Axis::untouched};
    MachineState exit; // the known values, the modes at the end, the kind if kindKnown
    bool kindKnown = false;
};
PieceTransfer summarize(const LineRecord* begin, const LineRecord* end);
// Advances state over a piece by its transfer, when the transfer alone decides the result (the
// piece starts in absolute modes and no axis depends on its starting value); false otherwise,
// state untouched. The result is exactly advance()'s.
bool applyTransfer(MachineState& state, const PieceTransfer& transfer);

// A statistic as a piece saw it: whether a line set it (the last such line in the file wins),
// and to what (possibly nothing).
struct StatisticSeen {
    bool seen = false;
    std::optional<double> value;
};

// What a walk gathers besides its layers: the statistics comments as last seen, and the extent of
// the extrusions in the display frame (x and the display z, the bed's depth axis).
struct WalkFigures {
    StatisticSeen estimate, totalMM, mm, totalGrams, grams;
    float minX = std::numeric_limits<float>::max(), minY = std::numeric_limits<float>::max();
    float maxX = -std::numeric_limits<float>::max(), maxY = -std::numeric_limits<float>::max();

    // Widens the extent by one segment's ends.
    void include(Vec3f a, Vec3f b) noexcept;
    // The figures of the walk so far followed by those of the next piece in file order: a statistic
    // the piece saw replaces the one before (the last line in the file wins), and among equal
    // extremes the first stays.
    void append(const WalkFigures& next) noexcept;
    // Sets the document's time, filament and bounds: a total wins over the per-extruder figure,
    // and without any extrusion the bounds are the whole bed.
    void applyTo(GCodeDocument& document, double bedWidth, double bedDepth) const;
};

// Part of a piece between two layer commits (or the piece's ends).
struct WalkStretch {
    std::vector<GCodeSegment> extrusions, travel; // every segment, none dropped
    bool hasMove = false;                         // a move came in the stretch: lastMoveZ is its layer's height so far
    float lastMoveZ = 0;
    bool endsWithCommit = false;
};

// One piece's walk.
struct PieceWalk {
    std::vector<WalkStretch> stretches;
    WalkFigures figures;
    std::int64_t segments = 0;
};

class GCodeWalk {
public:
    // The whole walk, from the start of the file.
    GCodeWalk(double bedWidth, double bedDepth, std::size_t segmentCapPerLayer = kSegmentCapPerLayer,
              std::size_t layerCap = kLayerCap);
    // The walk of one piece that starts in `entry`.
    GCodeWalk(double bedWidth, double bedDepth, const MachineState& entry);

    void walk(const LineRecord* begin, const LineRecord* end);
    // Commits the last layer and returns the document; the walk is spent afterwards.
    GCodeDocument finish();
    // For a piece's walk: ends the last stretch and returns what the piece gave.
    PieceWalk finishPiece();

private:
    void move(const LineRecord& record);
    void commitLayer();
    void endStretch(bool commit);
    Vec3f displayPoint(double x, double y, double z) const;

    double halfWidth_, halfDepth_;
    std::size_t cap_;
    std::size_t layerCap_;
    bool pieceMode_;
    // A piece's walk does not know whether the layer open at its start holds segments; until its
    // first commit, a Z change ends the stretch whatever its own segments (the join decides).
    bool openLayerUnknown_;

    MachineState state_;
    Vec3f point_; // the position in the display frame

    // The current layer (or stretch). Its segments gather in buffers that are copied out at the
    // exact size when the layer is committed, so the document carries no spare capacity.
    std::int64_t layerIndex_ = 0;
    float layerZ_ = 0;
    bool hasMove_ = false;
    std::vector<GCodeSegment> extrusions_, travel_;
    bool dirty_ = false;

    WalkFigures figures_;

    GCodeDocument document_;
    std::vector<WalkStretch> stretches_;
};

} // namespace vellomar::gcode
