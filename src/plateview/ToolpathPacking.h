#pragma once
// The preview's toolpath as vertex and index buffers for the renderer, in chunks of consecutive
// segments. Each chunk is one line-strip geometry: a vertex is a float3 position (scene frame) and a
// float2 (kind, layer); runs of connected segments of one kind and one layer share their vertices, and
// the 16-bit restart index 0xFFFF starts the next run. The shader colours a vertex by its kind and
// drops layers at or above the shown count, so scrubbing and the travel switch change no buffer.
//
// Packing reads only the document and may run on any thread; chunks are independent.

#include "gcode/GCodeDocument.h"
#include "model/Vector.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellomar::ToolpathPacking {

inline constexpr int vertexStride = 5 * sizeof(float);
inline constexpr std::uint16_t restartIndex = 0xFFFF;
// Two vertices per segment at most, so a chunk's vertices stay below the restart index.
inline constexpr std::size_t maxSegmentsPerChunk = 32767;

// A run of consecutive segments of one list (extrusions or travel) in document order, from segment
// `beginSegment` of layer `firstLayer` to segment `endSegment` (exclusive) of layer `lastLayer`.
struct ChunkPlan {
    bool travel = false;
    std::size_t firstLayer = 0, beginSegment = 0;
    std::size_t lastLayer = 0, endSegment = 0;
    std::size_t segments = 0;
};

// The chunks of one list covering the whole document, each at most `maxSegments` segments.
std::vector<ChunkPlan> planChunks(const GCodeDocument& document, bool travel,
                                  std::size_t maxSegments = maxSegmentsPerChunk);

struct PackedChunk {
    QByteArray vertices; // vertexStride bytes per vertex
    QByteArray indices;  // unsigned 16-bit
    std::size_t vertexCount = 0, indexCount = 0, segments = 0;
    Vec3f minimum, maximum; // bounds of the vertices (both 0 for an empty chunk)
};

// Every segment of the plan.
PackedChunk pack(const GCodeDocument& document, const ChunkPlan& plan);

// The stand-in drawn while the view moves: the outer perimeters of every `layerStride`-th layer of the
// plan (a layer without any gives all its extrusions), with points closer than `minimumStep` mm to
// the last kept one dropped. Only extrusion plans have one.
PackedChunk packReduced(const GCodeDocument& document, const ChunkPlan& plan, unsigned layerStride = 2,
                        float minimumStep = 1.0f);

// The layer stride (at least 2) that keeps the whole document's stand-in near `budget` segments,
// estimated from every 8th layer.
unsigned reducedLayerStride(const GCodeDocument& document, std::size_t budget, float minimumStep = 1.0f);

// While the view moves, the stand-in of the whole document aims at this many segments: on two CPUs
// the window's own cost of a frame is already about 50 ms, and the stand-in's lines come on top.
inline constexpr std::size_t reducedBudget = 60'000;

// Stand-in chunks of consecutive plans joined into one while their vertices fit the 16-bit indices.
struct ReducedChunk {
    PackedChunk chunk;
    std::size_t firstLayer = 0, lastLayer = 0;
};
std::vector<ReducedChunk> joinReduced(const std::vector<ChunkPlan>& plans, std::vector<PackedChunk> reduced);

struct PackedPreview {
    std::vector<ChunkPlan> plans;
    std::vector<PackedChunk> full;     // one per plan
    std::vector<ReducedChunk> reduced; // the stand-in of the extrusion plans, or none at all
    double seconds = 0;                // wall time of the packing
};

// Plans and packs the whole document on `threads` threads (extrusions first, then travel); the
// reduced copies only when `withReduced`. Returns early with what it has when `cancel` turns true.
PackedPreview packDocument(const GCodeDocument& document, bool withReduced, unsigned threads,
                           const std::atomic<bool>* cancel = nullptr);

} // namespace vellomar::ToolpathPacking
