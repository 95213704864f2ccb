#include "plateview/ToolpathPacking.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace vellomar::ToolpathPacking {

namespace {

const std::vector<GCodeSegment>& listOf(const GCodeLayer& layer, bool travel)
{
    return travel ? layer.travel : layer.extrusions;
}

// Walks the segments of a plan layer by layer.
template <class Visit> void forEachLayerRun(const GCodeDocument& document, const ChunkPlan& plan, Visit visit)
{
    for (std::size_t layer = plan.firstLayer; layer <= plan.lastLayer && layer < document.layers.size(); ++layer) {
        const std::vector<GCodeSegment>& segments = listOf(document.layers[layer], plan.travel);
        // Only the first layer starts at beginSegment and only the last stops at endSegment. A
        // plan from layer 2, segment 10 to layer 4, segment 5 visits layer 2 from 10 on, the whole
        // of layer 3 and segments 0 to 4 of layer 4.
        const std::size_t begin = layer == plan.firstLayer ? plan.beginSegment : 0;
        const std::size_t end = layer == plan.lastLayer ? plan.endSegment : segments.size();
        if (begin < end)
            visit(layer, segments.data() + begin, segments.data() + end);
    }
}

// Writes strips in two passes: the first counts, the second fills buffers of exactly that size.
class StripWriter {
public:
    explicit StripWriter(PackedChunk* out)
        : out_(out)
    {
    }

    // Forces the next segment to start a new run even if it touches the last point. Vertices carry
    // their layer, so one shared across layers would have the wrong value for one of them.
    void beginStrip() { open_ = false; }
    void point(Vec3f p, float kind, float layer, bool startsRun)
    {
        if (startsRun) {
            // The restart index separates runs, so none is written before the first.
            if (vertices_ > 0)
                addIndex(restartIndex);
            open_ = true;
        }
        addVertex(p, kind, layer);
    }

    // The run continues only from the previous segment's end, in the same kind.
    void segment(const GCodeSegment& s, float layer)
    {
        const auto kind = static_cast<float>(rawValue(s.kind));
        // Points are compared exactly, without a tolerance. Three connected segments of one kind
        // give 4 vertices and 4 indices; three separate ones give 6 vertices and, with two
        // restarts, 8 indices.
        const bool continues = open_ && s.a == last_ && kind == lastKind_;
        if (!continues)
            point(s.a, kind, layer, true);
        point(s.b, kind, layer, false);
        last_ = s.b;
        lastKind_ = kind;
        ++segments_;
    }

    // Belongs between the two passes: it turns the counts into buffer sizes, then zeroes the
    // counters so that the second pass numbers its vertices from 0 again.
    void allocate()
    {
        if (!out_)
            return;
        out_->vertices.resize(static_cast<qsizetype>(vertices_) * static_cast<qsizetype>(vertexStride));
        out_->indices.resize(static_cast<qsizetype>(indices_) * static_cast<qsizetype>(sizeof(std::uint16_t)));
        // Taken after the resize, which may move the data. From here on the non-null pointers
        // switch addVertex and addIndex from counting to writing.
        vertexOut_ = reinterpret_cast<float*>(out_->vertices.data());
        indexOut_ = reinterpret_cast<std::uint16_t*>(out_->indices.data());
        out_->vertexCount = vertices_;
        out_->indexCount = indices_;
        out_->segments = segments_;
        vertices_ = indices_ = segments_ = 0;
        open_ = false;
    }

    void finish()
    {
        // Without vertices the running bounds are still the inverted infinities, so zeros are
        // stored instead.
        if (!out_ || out_->vertexCount == 0) {
            if (out_)
                out_->minimum = out_->maximum = {};
            return;
        }
        out_->minimum = minimum_;
        out_->maximum = maximum_;
    }

private:
    void addVertex(Vec3f p, float kind, float layer)
    {
        if (vertexOut_) {
            *vertexOut_++ = p.x, *vertexOut_++ = p.y, *vertexOut_++ = p.z;
            *vertexOut_++ = kind, *vertexOut_++ = layer;
            minimum_ = {std::min(minimum_.x, p.x), std::min(minimum_.y, p.y), std::min(minimum_.z, p.z)};
            maximum_ = {std::max(maximum_.x, p.x), std::max(maximum_.y, p.y), std::max(maximum_.z, p.z)};
        }
        // The index is the vertex's own number and must stay below the restart index. A full
        // default chunk of 32767 unconnected segments has 65534 vertices, so its highest index is
        // 65533.
        addIndex(static_cast<std::uint16_t>(vertices_));
        ++vertices_;
    }
    void addIndex(std::uint16_t index)
    {
        if (indexOut_)
            *indexOut_++ = index;
        ++indices_;
    }

    PackedChunk* out_;
    std::size_t vertices_ = 0, indices_ = 0, segments_ = 0;
    bool open_ = false;
    Vec3f last_;
    float lastKind_ = -1;
    float* vertexOut_ = nullptr;
    std::uint16_t* indexOut_ = nullptr;
    static constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3f minimum_{inf, inf, inf}, maximum_{-inf, -inf, -inf};
};

// Calls fill twice, so fill must emit the same points both times; a longer second pass would write
// past the end of the buffers.
template <class Fill> PackedChunk packWith(Fill fill)
{
    PackedChunk chunk;
    StripWriter writer(&chunk);
    fill(writer); // counts only: the writer has no buffers yet
    writer.allocate();
    fill(writer);
    writer.finish();
    return chunk;
}

} // namespace

// Fills chunks greedily, so a chunk can span layers and a layer can be split. With a limit of 4
// and two layers of 3 segments, the first chunk ends at layer 1, segment 1 and the second holds
// that layer's segments 1 and 2.
std::vector<ChunkPlan> planChunks(const GCodeDocument& document, bool travel, std::size_t maxSegments)
{
    // With a limit of 0 the inner loop would take nothing and never end.
    maxSegments = std::max<std::size_t>(maxSegments, 1);
    std::vector<ChunkPlan> plans;
    ChunkPlan current;
    current.travel = travel;
    bool open = false;
    for (std::size_t layer = 0; layer < document.layers.size(); ++layer) {
        const std::size_t count = listOf(document.layers[layer], travel).size();
        std::size_t at = 0;
        while (at < count) {
            if (!open) {
                current = ChunkPlan{travel, layer, at, layer, at, 0};
                open = true;
            }
            const std::size_t take = std::min(count - at, maxSegments - current.segments);
            at += take;
            current.segments += take;
            current.lastLayer = layer;
            current.endSegment = at;
            if (current.segments == maxSegments) {
                plans.push_back(current);
                open = false;
            }
        }
    }
    // The last chunk is still open unless it happened to fill up exactly.
    if (open && current.segments > 0)
        plans.push_back(current);
    return plans;
}

PackedChunk pack(const GCodeDocument& document, const ChunkPlan& plan)
{
    return packWith([&](StripWriter& writer) {
        forEachLayerRun(document, plan, [&](std::size_t layer, const GCodeSegment* begin, const GCodeSegment* end) {
            writer.beginStrip();
            const auto layerValue = static_cast<float>(layer);
            for (const GCodeSegment* s = begin; s != end; ++s)
                writer.segment(*s, layerValue);
        });
    });
}

namespace {

bool hasOuterPerimeter(const GCodeLayer& layer)
{
    return std::any_of(layer.extrusions.begin(), layer.extrusions.end(),
                       [](const GCodeSegment& s) { return s.kind == ExtrusionKind::externalPerimeter; });
}

// The stand-in of a run of one layer's extrusions: its outer perimeters (all extrusions when the layer
// has none), each connected run joined into segments between points at least minimumStep apart (a
// run's last point is always kept). Calls keep(segment) for each.
template <class Emit>
void reduceLayer(const GCodeSegment* begin, const GCodeSegment* end, bool hasOuter, float minimumStep, Emit keep)
{
    const float minimumStepSquared = minimumStep * minimumStep;
    bool inRun = false;
    GCodeSegment pending;
    Vec3f runEnd;
    // Emits the short tail of a run. The ends are equal when the last segment was just kept, or
    // when the run came back to its last kept point, and then there is nothing to draw.
    auto flush = [&] {
        if (inRun && !(pending.a == pending.b))
            keep(pending);
    };
    for (const GCodeSegment* s = begin; s != end; ++s) {
        if (hasOuter && s->kind != ExtrusionKind::externalPerimeter)
            continue;
        // The kind matters for layers without outer perimeters, where segments of several kinds
        // pass the filter above.
        const bool joins = inRun && s->a == runEnd && s->kind == pending.kind;
        if (!joins) {
            flush();
            pending = {s->a, s->b, s->kind};
            inRun = true;
        } else {
            pending.b = s->b;
        }
        runEnd = s->b;
        const Vec3f step = pending.b - pending.a;
        // Measures the straight distance from the last kept point, not the path length. With
        // points at 0, 0.4, 0.8, 1.2 and 1.5 on a line and a step of 1, this keeps 0 to 1.2 and
        // the flush adds 1.2 to 1.5.
        if (dot(step, step) >= minimumStepSquared) {
            keep(pending);
            pending.a = pending.b;
        }
    }
    flush();
}

} // namespace

PackedChunk packReduced(const GCodeDocument& document, const ChunkPlan& plan, unsigned layerStride, float minimumStep)
{
    layerStride = std::max(layerStride, 1u);
    if (plan.travel)
        return {};
    return packWith([&](StripWriter& writer) {
        forEachLayerRun(document, plan, [&](std::size_t layer, const GCodeSegment* begin, const GCodeSegment* end) {
            // Tests the document's layer number rather than the position in the plan, so
            // neighbouring chunks agree on which layers are drawn.
            if (layer % layerStride != 0)
                return;
            const auto layerValue = static_cast<float>(layer);
            writer.beginStrip();
            // Whether the layer has outer perimeters is decided on the whole layer: a chunk may hold
            // only part of it.
            reduceLayer(begin, end, hasOuterPerimeter(document.layers[layer]), minimumStep,
                        [&](const GCodeSegment& s) { writer.segment(s, layerValue); });
        });
    });
}

unsigned reducedLayerStride(const GCodeDocument& document, std::size_t budget, float minimumStep)
{
    constexpr std::size_t sampleEvery = 8;
    std::size_t sampled = 0;
    for (std::size_t layer = 0; layer < document.layers.size(); layer += sampleEvery) {
        const std::vector<GCodeSegment>& segments = document.layers[layer].extrusions;
        reduceLayer(segments.data(), segments.data() + segments.size(), hasOuterPerimeter(document.layers[layer]),
                    minimumStep, [&](const GCodeSegment&) { ++sampled; });
    }
    // Scales the sample up to the whole document: 30,000 sampled segments stand for 240,000, which
    // a budget of 60,000 turns into a stride of 4.
    const double estimate = static_cast<double>(sampled * sampleEvery);
    const double stride = std::ceil(estimate / static_cast<double>(std::max<std::size_t>(budget, 1)));
    // The upper bound keeps the conversion to unsigned defined for huge estimates.
    return static_cast<unsigned>(std::clamp(stride, 2.0, 1e6));
}

// Pairs parts with plans by index, so reduced must be in plan order; it may be shorter than plans,
// as it is when travel plans follow the extrusion plans.
std::vector<ReducedChunk> joinReduced(const std::vector<ChunkPlan>& plans, std::vector<PackedChunk> reduced)
{
    std::vector<ReducedChunk> joined;
    constexpr std::size_t maxVertices = restartIndex; // indices 0 … 0xFFFE
    for (std::size_t i = 0; i < reduced.size() && i < plans.size(); ++i) {
        PackedChunk& part = reduced[i];
        // Skipped before lastLayer is updated, so an empty part does not stretch the layer range
        // of the chunk before it.
        if (part.vertexCount == 0)
            continue;
        if (joined.empty() || joined.back().chunk.vertexCount + part.vertexCount > maxVertices) {
            joined.push_back({std::move(part), plans[i].firstLayer, plans[i].lastLayer});
            continue;
        }
        ReducedChunk& into = joined.back();
        PackedChunk& chunk = into.chunk;
        const auto offset = static_cast<std::uint16_t>(chunk.vertexCount);
        chunk.vertices.append(part.vertices);
        const qsizetype oldIndexBytes = chunk.indices.size();
        // The extra index is the restart between the two parts; without it a line would join the
        // end of one to the start of the next.
        chunk.indices.resize(oldIndexBytes + static_cast<qsizetype>((part.indexCount + 1) * sizeof(std::uint16_t)));
        auto* out = reinterpret_cast<std::uint16_t*>(chunk.indices.data() + oldIndexBytes);
        *out++ = restartIndex;
        const auto* in = reinterpret_cast<const std::uint16_t*>(part.indices.constData());
        // Restart indices are copied unshifted: with an offset of 10, the indices 0, 1, 0xFFFF, 2
        // become 10, 11, 0xFFFF, 12.
        for (std::size_t k = 0; k < part.indexCount; ++k)
            out[k] = in[k] == restartIndex ? restartIndex : static_cast<std::uint16_t>(in[k] + offset);
        chunk.vertexCount += part.vertexCount;
        chunk.indexCount += part.indexCount + 1;
        chunk.segments += part.segments;
        chunk.minimum = {std::min(chunk.minimum.x, part.minimum.x), std::min(chunk.minimum.y, part.minimum.y),
                         std::min(chunk.minimum.z, part.minimum.z)};
        chunk.maximum = {std::max(chunk.maximum.x, part.maximum.x), std::max(chunk.maximum.y, part.maximum.y),
                         std::max(chunk.maximum.z, part.maximum.z)};
        into.lastLayer = plans[i].lastLayer;
        // Frees the part's buffers now that they are copied, instead of holding both copies until
        // the end.
        part = {};
    }
    return joined;
}

PackedPreview packDocument(const GCodeDocument& document, bool withReduced, unsigned threads,
                           const std::atomic<bool>* cancel)
{
    const auto start = std::chrono::steady_clock::now();
    PackedPreview preview;
    preview.plans = planChunks(document, false);
    // Extrusion plans come first, so an index below this count marks one, and reduced lines up
    // with the front of plans.
    const std::size_t extrusionPlans = preview.plans.size();
    std::vector<ChunkPlan> travelPlans = planChunks(document, true);
    preview.plans.insert(preview.plans.end(), travelPlans.begin(), travelPlans.end());
    const std::size_t count = preview.plans.size();
    preview.full.resize(count);
    std::vector<PackedChunk> reduced(withReduced ? extrusionPlans : 0);

    const unsigned stride = withReduced ? reducedLayerStride(document, reducedBudget) : 2;
    // Hands out each plan index once. Relaxed order is enough because the results are read only
    // after the threads are joined.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            // Checked between chunks, so a chunk already begun is finished and the slots not
            // reached stay empty.
            if (cancel && cancel->load(std::memory_order_relaxed))
                return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            preview.full[i] = pack(document, preview.plans[i]);
            if (withReduced && i < extrusionPlans)
                reduced[i] = packReduced(document, preview.plans[i], stride);
        }
    };
    // The calling thread is one of the workers: 4 threads start 3 more. Zero threads or zero plans
    // still give one worker.
    const unsigned workers = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(count)));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t)
        pool.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so they must end before reduced is
    // moved from below or the function returns.
    for (std::thread& thread : pool)
        thread.join();
    if (withReduced)
        preview.reduced = joinReduced(preview.plans, std::move(reduced));
    preview.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return preview;
}

} // namespace vellomar::ToolpathPacking
