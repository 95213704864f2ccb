// The buffers the plate view hands to the renderer: object meshes and toolpath chunks.
#include "PlateTestSupport.h"

#include "plateview/MeshBuffers.h"
#include "plateview/ToolpathPacking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vellomar {
namespace {

using testing::boxMesh;
using testing::segment;
namespace TP = ToolpathPacking;

// ---- Object meshes ----

TEST(ObjectBuffers, StlOrderDrawsWithoutIndicesAndKeepsTheNormals)
{
    const auto box = boxMesh({10, 20, 30});
    const std::optional<MeshBuffers> buffers = objectBuffers(*box);
    ASSERT_TRUE(buffers);
    EXPECT_EQ(buffers->vertexCount, 36u);
    EXPECT_EQ(buffers->triangleCount, 12u);
    // The corners already stand in drawing order, so an index buffer would add nothing: 36 corners
    // / 3 give the 12 triangles.
    EXPECT_TRUE(buffers->indices.isEmpty());
    // Vertices are interleaved, six floats each: position x, y, z, then normal x, y, z. Vertex i
    // starts at 6 * i, so offset 0 is its x and offset 5 its normal's z.
    const auto* v = reinterpret_cast<const float*>(buffers->vertices.constData());
    for (std::size_t i = 0; i < 36; ++i) {
        EXPECT_EQ(v[6 * i], box->positions[i].x);
        EXPECT_EQ(v[6 * i + 5], box->normals[i].z);
    }
    EXPECT_EQ(buffers->maximum, (Vec3f{10, 20, 30}));
}

TEST(ObjectBuffers, SharedVerticesKeepTheirIndicesAndTrailingOnesAreDropped)
{
    MeshData quad;
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    quad.normals.assign(4, {0, 0, 1});
    // Seven indices make two whole triangles; the last 1 is left over and has to go.
    quad.indices = {0, 1, 2, 0, 2, 3, 1};
    const std::optional<MeshBuffers> buffers = objectBuffers(quad);
    ASSERT_TRUE(buffers);
    EXPECT_EQ(buffers->triangleCount, 2u);
    // Sizes are in bytes: six 32-bit indices take 24. It has to be an ASSERT, because the memcmp
    // below reads 24 bytes whatever the buffer holds.
    ASSERT_EQ(buffers->indices.size(), 6 * 4);
    EXPECT_EQ(std::memcmp(buffers->indices.constData(), quad.indices.data(), 24), 0);
}

TEST(ObjectBuffers, MissingNormalsGiveFaceNormals)
{
    MeshData quad;
    quad.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    quad.normals = {{1, 0, 0}}; // shorter than the positions: not used
    quad.indices = {0, 1, 2, 0, 2, 3};
    const std::optional<MeshBuffers> buffers = objectBuffers(quad);
    ASSERT_TRUE(buffers);
    // A face normal belongs to one triangle, so corners can't be shared: the four positions spread
    // out to 2 × 3 vertices, with 0 and 2 stored twice.
    EXPECT_EQ(buffers->vertexCount, 6u);
    EXPECT_TRUE(buffers->indices.isEmpty());
    const auto* v = reinterpret_cast<const float*>(buffers->vertices.constData());
    // The quad runs counter-clockwise in the plane z = 0: the edges (2, 0, 0) and (2, 2, 0) have
    // the cross product (0, 0, 4), which is (0, 0, 1) at unit length. The supplied (1, 0, 0) must
    // not show up.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ((Vec3f{v[6 * i + 3], v[6 * i + 4], v[6 * i + 5]}), (Vec3f{0, 0, 1}));
}

TEST(ObjectBuffers, UndrawableMeshesAreRefused)
{
    MeshData mesh = *boxMesh({1, 1, 1});
    MeshData pastTheEnd = mesh;
    // The size itself is the first index out of range: with 36 corners, 35 is the last valid one.
    pastTheEnd.indices[5] = static_cast<std::uint32_t>(mesh.positions.size());
    EXPECT_FALSE(objectBuffers(pastTheEnd));
    MeshData beyond31Bits = mesh;
    beyond31Bits.positions.resize(4); // keep it small: the index is refused before it is looked up
    beyond31Bits.normals.resize(4);
    // 0x80000000 is 2^31, the smallest value that would turn negative in a signed 32-bit integer.
    beyond31Bits.indices = {0, 1, 0x80000000u};
    EXPECT_FALSE(objectBuffers(beyond31Bits));
    MeshData noTriangle = mesh;
    // Without the incomplete triangle nothing is left to draw, and that is refused instead of
    // giving empty buffers.
    noTriangle.indices = {0, 1};
    EXPECT_FALSE(objectBuffers(noTriangle));
    MeshData empty;
    EXPECT_FALSE(objectBuffers(empty));
}

TEST(ObjectBuffers, LargeMeshesGetALightCopy)
{
    // A 200 × 200 height field of unshared triangles, as an STL file holds it.
    MeshData field;
    const int n = 200;
    // A sine times a cosine stays within ±1, so the heights stay within ±5, the z bounds set by
    // hand below.
    auto height = [](int i, int j) { return std::sin(i * 0.1f) * std::cos(j * 0.1f) * 5; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // One grid cell, its corners a, b, c, d going round. It is split along a–c into the
            // triangles a b c and a c d, so the field has 200 × 200 × 2 = 80000 triangles and
            // 240000 corners.
            const Vec3f a{float(i), float(j), height(i, j)}, b{float(i + 1), float(j), height(i + 1, j)},
                c{float(i + 1), float(j + 1), height(i + 1, j + 1)}, d{float(i), float(j + 1), height(i, j + 1)};
            for (Vec3f p : {a, b, c, a, c, d}) {
                // The index has to be taken before the position is added: the size is then the
                // place the new corner will get, which numbers the corners 0, 1, 2 and so on with
                // none shared.
                field.indices.push_back(static_cast<std::uint32_t>(field.positions.size()));
                field.positions.push_back(p);
                field.normals.push_back({0, 0, 1});
            }
        }
    field.minBound = {0, 0, -5};
    field.maxBound = {float(n), float(n), 5};
    // The limit is inclusive: 2 * 200 * 200 = 80000 is exactly the field's triangle count, and no
    // copy comes back.
    EXPECT_FALSE(decimatedBuffers(field, 2 * n * n)); // small enough already
    const std::optional<MeshBuffers> light = decimatedBuffers(field, 5000);
    ASSERT_TRUE(light);
    // The upper limit is the budget that was asked for; the lower one catches a copy that
    // collapsed to a handful of triangles.
    EXPECT_GT(light->triangleCount, 1000u);
    EXPECT_LE(light->triangleCount, 5000u);
    // The copy covers about the same ground.
    EXPECT_LT(light->minimum.x, 0.02f * n);
    // With n = 200 the copy has to start before x = 4 and reach beyond x = 196, which leaves room
    // for corners that moved a little.
    EXPECT_GT(light->maximum.x, 0.98f * n);
}

// ---- Toolpath chunks ----

struct Decoded {
    // Start and end of one drawn segment.
    Vec3f a, b;
    // Both are floats because that is how they travel in the vertex, next to the position.
    float kind, layer;
};

// The segments a chunk draws: consecutive vertices of each strip, with the end vertex's kind and layer.
std::vector<Decoded> decode(const TP::PackedChunk& chunk, std::size_t* strips = nullptr)
{
    // A vertex is five floats: x, y, z, kind, layer. The indices are 16-bit and draw line strips,
    // with restartIndex between one strip and the next.
    const auto* v = reinterpret_cast<const float*>(chunk.vertices.constData());
    const auto* idx = reinterpret_cast<const std::uint16_t*>(chunk.indices.constData());
    std::vector<Decoded> segments;
    // The last vertex of the current strip. Empty means that the next index opens a strip and
    // draws nothing yet.
    std::optional<std::uint16_t> previous;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < chunk.indexCount; ++i) {
        // This test comes before the range check, since the restart value is a marker and not a
        // vertex. Forgetting the previous vertex keeps the jump between two strips from being
        // decoded as a segment.
        if (idx[i] == TP::restartIndex) {
            previous.reset();
            continue;
        }
        // EXPECT and not ASSERT: GoogleTest's fatal assertions need a function that returns void.
        EXPECT_LT(idx[i], chunk.vertexCount);
        if (previous) {
            const float* p = v + 5 * *previous;
            const float* q = v + 5 * idx[i];
            EXPECT_EQ(p[3], q[3]) << "a strip changes kind";
            EXPECT_EQ(p[4], q[4]) << "a strip changes layer";
            segments.push_back({{p[0], p[1], p[2]}, {q[0], q[1], q[2]}, q[3], q[4]});
        } else {
            // Counted at a strip's first vertex, so a restart at the end or two in a row don't add
            // a strip.
            ++runs;
        }
        previous = idx[i];
    }
    if (strips)
        *strips = runs;
    return segments;
}

// Six extrusions over two layers and one travel move, laid out so that a strip has to end for each
// reason in turn: a new kind at p2, a jump from p0 to (9, 0.2, 9), and a new layer.
GCodeDocument mixedDocument()
{
    GCodeDocument document;
    const Vec3f p0{0, 0.2f, 0}, p1{5, 0.2f, 0}, p2{5, 0.2f, 5}, p3{0, 0.2f, 5};
    GCodeLayer first;
    // A closed loop, a kind change mid-way, then a jump.
    first.extrusions = {segment(p0, p1, ExtrusionKind::externalPerimeter),
                        segment(p1, p2, ExtrusionKind::externalPerimeter), segment(p2, p3, ExtrusionKind::bridge),
                        segment(p3, p0, ExtrusionKind::bridge),
                        segment({9, 0.2f, 9}, {9, 0.2f, 12}, ExtrusionKind::infill)};
    // The travel move ends where the first extrusion starts, yet it sits in a list of its own and
    // must not join the perimeter's strip.
    first.travel = {segment({-1, 0.2f, -1}, p0, ExtrusionKind::travel)};
    GCodeLayer second;
    second.index = 1;
    // Continues from where the first layer ended: still a new strip, for its own layer.
    second.extrusions = {segment({9, 0.4f, 12}, {1, 0.4f, 1}, ExtrusionKind::perimeter)};
    document.layers = {first, second};
    return document;
}

TEST(ToolpathChunks, StripsShareVerticesAndRestartOnJumpsKindsAndLayers)
{
    const GCodeDocument document = mixedDocument();
    // The flag chooses the list: false plans the extrusions, true the travel moves.
    const std::vector<TP::ChunkPlan> plans = TP::planChunks(document, false);
    ASSERT_EQ(plans.size(), 1u);
    const TP::PackedChunk chunk = TP::pack(document, plans[0]);
    std::size_t strips = 0;
    const std::vector<Decoded> drawn = decode(chunk, &strips);
    EXPECT_EQ(strips, 4u); // outer perimeter, bridge, infill, second layer
    // A strip of n segments needs n + 1 vertices: 2, 2, 1 and 1 segments give 3 + 3 + 2 + 2 = 10,
    // where separate lines would need 12. The corner p2 is stored twice, once for each kind.
    EXPECT_EQ(chunk.vertexCount, 3u + 3 + 2 + 2);
    EXPECT_EQ(chunk.segments, 6u);
    // The expected segments in document order, layer after layer. Packing may share vertices but
    // must not reorder or merge segments.
    std::vector<GCodeSegment> expected;
    std::vector<float> layers;
    for (const GCodeLayer& layer : document.layers)
        for (const GCodeSegment& s : layer.extrusions) {
            expected.push_back(s);
            layers.push_back(static_cast<float>(layer.index));
        }
    ASSERT_EQ(drawn.size(), expected.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].a, expected[i].a) << i;
        EXPECT_EQ(drawn[i].b, expected[i].b) << i;
        EXPECT_EQ(drawn[i].kind, rawValue(expected[i].kind)) << i;
        EXPECT_EQ(drawn[i].layer, layers[i]) << i;
    }
    // The travel move starts at x = -1, so a minimum of 0 also shows that it was left out of the
    // extrusions' bounds.
    EXPECT_EQ(chunk.minimum, (Vec3f{0, 0.2f, 0}));
    EXPECT_EQ(chunk.maximum, (Vec3f{9, 0.4f, 12}));
    // Vertex and index bytes per segment: the layout the preview's memory budget rests on.
    EXPECT_EQ(chunk.vertices.size(), static_cast<qsizetype>(chunk.vertexCount * 20));
    EXPECT_EQ(chunk.indices.size(), static_cast<qsizetype>(chunk.indexCount * 2));

    const std::vector<TP::ChunkPlan> travel = TP::planChunks(document, true);
    ASSERT_EQ(travel.size(), 1u);
    const std::vector<Decoded> moves = decode(TP::pack(document, travel[0]));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].kind, rawValue(ExtrusionKind::travel));
}

TEST(ToolpathChunks, PlansCoverEverySegmentOnceWithinTheCap)
{
    const GCodeDocument document = *testing::squaresDocument(5); // 4 extrusions a layer
    const std::vector<TP::ChunkPlan> plans = TP::planChunks(document, false, 3);
    // Chunks are filled across layer borders: 20 / 3 rounds up to 7, the last one holding 2
    // segments. One chunk per started layer would give 10.
    ASSERT_EQ(plans.size(), 7u); // 20 segments, 3 a chunk
    std::size_t total = 0;
    std::vector<Decoded> all;
    for (const TP::ChunkPlan& plan : plans) {
        EXPECT_LE(plan.segments, 3u);
        total += plan.segments;
        const std::vector<Decoded> drawn = decode(TP::pack(document, plan));
        // A chunk that begins in the middle of a square has to store the start of its first
        // segment again, or that segment would be lost.
        EXPECT_EQ(drawn.size(), plan.segments);
        all.insert(all.end(), drawn.begin(), drawn.end());
    }
    EXPECT_EQ(total, 20u);
    ASSERT_EQ(all.size(), 20u);
    // With four segments a layer, segment i is number i % 4 of layer i / 4: segment 7 is the last
    // one of layer 1.
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(all[i].a, document.layers[i / 4].extrusions[i % 4].a);
        EXPECT_EQ(all[i].layer, static_cast<float>(i / 4));
    }
    // Chunk 1 holds the segments 3, 4 and 5: the last of layer 0 and the first two of layer 1.
    // lastLayer is therefore inclusive, and beginSegment counts within firstLayer.
    EXPECT_EQ(plans[1].firstLayer, 0u); // the second chunk starts inside layer 0
    EXPECT_EQ(plans[1].beginSegment, 3u);
    EXPECT_EQ(plans[1].lastLayer, 1u);
    EXPECT_TRUE(TP::planChunks(GCodeDocument{}, false).empty());
}

TEST(ToolpathChunks, ReducedCopyKeepsOuterPerimetersOfEverySecondLayerCoarsely)
{
    GCodeDocument document;
    for (int layer = 0; layer < 4; ++layer) {
        GCodeLayer entry;
        entry.index = layer;
        const float y = 0.2f * static_cast<float>(layer + 1);
        // A circle of 0.1 mm steps as the outer perimeter, and infill beside it.
        Vec3f previous{10, y, 0};
        // 628 steps of 0.01 rad at radius 10 come to about 62.8 mm, just short of the full circle.
        // Each step starts exactly at the previous end, so the circle is one run.
        for (int i = 1; i <= 628; ++i) {
            const Vec3f next{10 * std::cos(i * 0.01f), y, 10 * std::sin(i * 0.01f)};
            entry.extrusions.push_back(segment(previous, next, ExtrusionKind::externalPerimeter));
            previous = next;
        }
        entry.extrusions.push_back(segment({0, y, 0}, {3, y, 0}, ExtrusionKind::infill));
        document.layers.push_back(entry);
    }
    const std::vector<TP::ChunkPlan> plans = TP::planChunks(document, false);
    ASSERT_EQ(plans.size(), 1u);
    // The 2 keeps layers 0 and 2 of the four; 1.0 is the step in mm up to which short segments are
    // joined.
    const std::vector<Decoded> reduced = decode(TP::packReduced(document, plans[0], 2, 1.0f));
    std::size_t perLayer[4] = {}, shortRuns[4] = {};
    for (const Decoded& d : reduced) {
        ++perLayer[static_cast<int>(d.layer)];
        EXPECT_EQ(d.kind, rawValue(ExtrusionKind::externalPerimeter));
        // The comparison adds 1 for a short piece and 0 otherwise; 0.99 instead of 1 leaves room
        // for float rounding.
        shortRuns[static_cast<int>(d.layer)] += length(d.b - d.a) < 0.99f;
    }
    EXPECT_LE(shortRuns[0], 1u); // only the remainder at the run's end may be shorter
    EXPECT_LE(shortRuns[2], 1u);
    EXPECT_EQ(perLayer[1], 0u);
    EXPECT_EQ(perLayer[3], 0u);
    EXPECT_GE(perLayer[0], 55u); // about 63 mm of circle in steps of at least 1 mm
    EXPECT_LE(perLayer[0], 64u);
    // The run still ends where the circle ends.
    const Decoded& last = reduced[perLayer[0] - 1];
    // The pieces come in layer order, so index perLayer[0] - 1 is the last piece of layer 0.
    // Extrusion 627 is the last circle step; 628 is the infill.
    EXPECT_EQ(last.b, document.layers[0].extrusions[627].b);

    // A layer split over two chunks: the part without outer perimeters still draws none of its infill.
    const std::vector<TP::ChunkPlan> split = TP::planChunks(document, false, 600);
    // Each layer has 628 + 1 segments, 2516 in the document, which a cap of 600 cuts into at least
    // five chunks.
    ASSERT_GT(split.size(), 2u);
    ASSERT_EQ(split[1].firstLayer, 0u);
    // Of layer 0 this chunk holds the segments from 600 on: the circle up to 627, which joins into
    // two full steps and a remainder, and the infill 628, which is left out. Its part of layer 1
    // falls to the stride of 2.
    EXPECT_EQ(decode(TP::packReduced(document, split[1], 2, 1.0f)).size(), 3u); // the circle's last 29 steps

    // A layer without outer perimeters falls back to all its extrusions.
    GCodeDocument innerOnly;
    GCodeLayer layer;
    layer.extrusions = {segment({0, 0.2f, 0}, {5, 0.2f, 0}, ExtrusionKind::infill)};
    innerOnly.layers = {layer};
    EXPECT_EQ(decode(TP::packReduced(innerOnly, TP::planChunks(innerOnly, false)[0])).size(), 1u);
}

TEST(ToolpathChunks, ReducedStrideKeepsTheStandInNearItsBudget)
{
    const GCodeDocument document = *testing::squaresDocument(40); // 4 segments a layer, every 8th sampled
    EXPECT_EQ(TP::reducedLayerStride(document, 1000), 2u);        // never every layer
    EXPECT_EQ(TP::reducedLayerStride(document, 10), 16u);         // 40 layers × 4 segments / 10
    // Long runs of short segments count as the stand-in joins them: 100 segments over 10 mm, 1 mm steps.
    GCodeDocument fine;
    for (int layer = 0; layer < 16; ++layer) {
        GCodeLayer entry;
        for (int i = 0; i < 100; ++i)
            entry.extrusions.push_back(
                segment({0.1f * i, 0, 0}, {0.1f * (i + 1), 0, 0}, ExtrusionKind::externalPerimeter));
        fine.layers.push_back(entry);
    }
    // The raw count of 1600 segments / 20 would give a stride of 80 and thin the preview far more
    // than needed.
    EXPECT_EQ(TP::reducedLayerStride(fine, 20), 8u); // 16 layers × 10 / 20
}

TEST(ToolpathChunks, StandInsJoinWhileTheirVerticesFit)
{
    const GCodeDocument document = *testing::squaresDocument(12);
    const std::vector<TP::ChunkPlan> plans = TP::planChunks(document, false, 8); // two layers a chunk
    std::vector<TP::PackedChunk> parts;
    // parts[i] has to belong to plans[i], since joinReduced takes both lists side by side and the
    // layer ranges come from the plans.
    for (const TP::ChunkPlan& plan : plans)
        parts.push_back(TP::pack(document, plan));
    std::vector<Decoded> separately;
    for (const TP::PackedChunk& part : parts) {
        const std::vector<Decoded> drawn = decode(part);
        separately.insert(separately.end(), drawn.begin(), drawn.end());
    }
    // The six parts have at most 16 vertices each, few enough for one 16-bit index range. Each
    // part counts its vertices from 0, so its indices have to be shifted by the vertices joined
    // before it; the decoded segments below would differ otherwise.
    const std::vector<TP::ReducedChunk> joined = TP::joinReduced(plans, parts);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].firstLayer, 0u);
    EXPECT_EQ(joined[0].lastLayer, 11u);
    const std::vector<Decoded> together = decode(joined[0].chunk);
    ASSERT_EQ(together.size(), separately.size());
    for (std::size_t i = 0; i < together.size(); ++i) {
        EXPECT_EQ(together[i].a, separately[i].a);
        EXPECT_EQ(together[i].b, separately[i].b);
        EXPECT_EQ(together[i].layer, separately[i].layer);
    }
    EXPECT_EQ(joined[0].chunk.maximum, (Vec3f{10, 2.4f, 10}));
}

TEST(ToolpathChunks, WholeDocumentPacksOnSeveralThreadsAlike)
{
    const GCodeDocument document = *testing::squaresDocument(40);
    const TP::PackedPreview one = TP::packDocument(document, true, 1);
    const TP::PackedPreview four = TP::packDocument(document, true, 4);
    ASSERT_EQ(one.plans.size(), 2u); // one extrusion chunk, one travel chunk
    ASSERT_EQ(four.full.size(), one.full.size());
    // Compared byte for byte: the number of threads may change who packs a chunk, but neither its
    // content nor its place in the list.
    for (std::size_t i = 0; i < one.full.size(); ++i) {
        EXPECT_EQ(one.full[i].vertices, four.full[i].vertices);
        EXPECT_EQ(one.full[i].indices, four.full[i].indices);
    }
    ASSERT_EQ(one.reduced.size(), 1u); // one stand-in, for the extrusions only
    EXPECT_EQ(one.reduced[0].lastLayer, 39u);
    // The flag is set before packing starts. The chunk list still has its entry, which stays
    // empty, so a caller can index it after a cancel.
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(TP::packDocument(document, false, 2, &cancelled).full[0].vertexCount, 0u);
}

} // namespace
} // namespace vellomar
