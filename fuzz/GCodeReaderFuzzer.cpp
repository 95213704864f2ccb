// Feeds arbitrary bytes to the G-code reader, once on one thread and once cut into tiny pieces on
// several threads, with small caps so that the cap paths are reached. The reader must never crash,
// and the two documents must be identical bit for bit (NaN heights included).
//
// Input: byte 0 picks the piece size (1–64 bytes) and the layer cap (bits 6–7: 1, 3, 8 or none),
// byte 1 the thread count (2–5) and the cap (0–15 segments per layer); the rest is the G-code text.
#include "gcode/GCodeParser.h"
#include "gcode/detail/GCodeParserOptions.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vellomar;

namespace {

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool sameBits(Vec3f a, Vec3f b) { return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z); }
bool sameBits(Vec2f a, Vec2f b) { return sameBits(a.x, b.x) && sameBits(a.y, b.y); }
bool sameBits(const std::optional<double>& a, const std::optional<double>& b)
{
    return a.has_value() == b.has_value() && (!a || sameBits(*a, *b));
}

bool sameBits(const std::vector<GCodeSegment>& a, const std::vector<GCodeSegment>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i].a, b[i].a) || !sameBits(a[i].b, b[i].b) || a[i].kind != b[i].kind)
            return false;
    return true;
}

bool sameBits(const GCodeDocument& a, const GCodeDocument& b)
{
    if (a.layers.size() != b.layers.size())
        return false;
    for (std::size_t i = 0; i < a.layers.size(); ++i) {
        const GCodeLayer& x = a.layers[i];
        const GCodeLayer& y = b.layers[i];
        if (x.index != y.index || !sameBits(x.z, y.z) || !sameBits(x.extrusions, y.extrusions) ||
            !sameBits(x.travel, y.travel))
            return false;
    }
    return sameBits(a.estimatedSeconds, b.estimatedSeconds) && sameBits(a.filamentMM, b.filamentMM) &&
           sameBits(a.filamentGrams, b.filamentGrams) && a.totalSegments == b.totalSegments &&
           a.truncated == b.truncated && sameBits(a.bedWidth, b.bedWidth) && sameBits(a.bedDepth, b.bedDepth) &&
           sameBits(a.bounds.min, b.bounds.min) && sameBits(a.bounds.max, b.bounds.max);
}

// The document's own invariants: consecutive indices, no empty layer, travel only in travel.
void checkInvariants(const GCodeDocument& document)
{
    for (std::size_t i = 0; i < document.layers.size(); ++i) {
        const GCodeLayer& layer = document.layers[i];
        if (layer.index != static_cast<std::int64_t>(i) || (layer.extrusions.empty() && layer.travel.empty()))
            std::abort();
        for (const GCodeSegment& segment : layer.travel)
            if (segment.kind != ExtrusionKind::travel)
                std::abort();
        for (const GCodeSegment& segment : layer.extrusions)
            if (segment.kind == ExtrusionKind::travel)
                std::abort();
    }
    if (document.estimatedSeconds && !(*document.estimatedSeconds > 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    gcode::ParseOptions options;
    options.chunkBytes = 1 + data[0] % 64;
    options.threads = 2 + (data[1] & 3);
    options.segmentCapPerLayer = data[1] >> 4;
    static constexpr std::size_t kLayerCaps[] = {1, 3, 8, gcode::kLayerCap};
    options.layerCap = kLayerCaps[data[0] >> 6];
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    GCodeDocument inPieces = gcode::parseText(text, 235, 220, options);
    options.threads = 1;
    GCodeDocument whole = gcode::parseText(text, 235, 220, options);
    if (!sameBits(inPieces, whole))
        std::abort();
    checkInvariants(whole);
    if (whole.layers.size() > options.layerCap)
        std::abort();
    // The public entry with the production cap, and the document's formatting on what was read.
    GCodeDocument document = GCodeParser::parse(text, 250, 250);
    checkInvariants(document);
    (void)document.formattedTime();
    (void)document.formattedFilament(1.24);
    return 0;
}
