// Feeds arbitrary XML to the engine's model welder, once whole and once in small pieces: both must
// accept or refuse alike and write the same output, whatever tokens the pieces cut (XmlFeed holds
// pieces back while a token is open). The token cap is small now and then. The welder of the
// application's own parts must call the text foreign or write exactly what the XML welder writes
// with its usual cap, as the engine falls back to it: that welder has no cap of its own, and the
// shape's header alone is longer than the smallest caps. A part the STL writer takes must be one
// the welder of the application's parts takes too, and its facets must be the welded triangles'
// corners read as floats, whether the part comes whole or in pieces.
//
// Input: byte 0 picks the piece size (1–64 bytes) and, when its top bit is set, a cap of 16–79
// bytes on one token; the rest is the model part.
#include "ModelWelder.h"
#include "PlateModelWelder.h"
#include "PlateShape.h"
#include "PlateStl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Weld {
    bool ok = false;
    std::string output;
};

template <class Welder> Weld weldWith(Welder& welder, std::string_view text, std::size_t piece)
{
    Weld result;
    result.ok = true;
    for (std::size_t at = 0; result.ok && at < text.size(); at += piece)
        result.ok = welder.parse(text.substr(at, piece), false, result.output);
    result.ok = result.ok && welder.parse({}, true, result.output);
    return result;
}

Weld weld(std::string_view text, std::size_t piece, std::size_t maxToken)
{
    quenlo::ModelWelder welder(maxToken);
    return weldWith(welder, text, piece);
}

// The corners of the triangles of a welded part in the application's shape, as floats, read by
// plain scanning: the vertices' coordinates in order, then each triangle's three indices.
std::optional<std::vector<float>> cornersOf(const std::string& welded)
{
    std::vector<float> positions, corners;
    using namespace quenlo::shape;
    for (std::size_t at = welded.find(kVertex); at != std::string::npos; at = welded.find(kVertex, at + 1)) {
        const char* p = welded.c_str() + at + kVertex.size();
        for (int axis = 0; axis < 3; ++axis) {
            char* end = nullptr;
            positions.push_back(static_cast<float>(std::strtod(p, &end)));
            p = end + kY.size(); // past `" y="` or `" z="`
        }
    }
    for (std::size_t at = welded.find(kTriangle); at != std::string::npos; at = welded.find(kTriangle, at + 1)) {
        const char* p = welded.c_str() + at + kTriangle.size();
        for (int corner = 0; corner < 3; ++corner) {
            char* end = nullptr;
            const unsigned long long index = std::strtoull(p, &end, 10);
            if (index >= positions.size() / 3)
                return std::nullopt;
            corners.insert(corners.end(), positions.begin() + static_cast<std::ptrdiff_t>(index * 3),
                           positions.begin() + static_cast<std::ptrdiff_t>(index * 3 + 3));
            p = end + kV2.size(); // past `" v2="` or `" v3="`
        }
    }
    return corners;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t maxToken = (data[0] & 0x80) ? 16 + data[0] % 64 : vellomar::kDefaultMaxXmlTokenBytes;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Weld whole = weld(text, text.size() + 1, maxToken);
    const Weld pieces = weld(text, piece, maxToken);
    if (whole.ok != pieces.ok || (whole.ok && whole.output != pieces.output)) {
        std::fprintf(stderr, "welding in pieces of %zu bytes differs from welding whole\n", piece);
        std::abort();
    }
    quenlo::PlateModelWelder plate;
    const Weld own = weldWith(plate, text, piece);
    const std::optional<std::string> stl = quenlo::stlOfModelPart(text, 1);
    const std::optional<std::string> inPieces = quenlo::stlOfModelPart(text, 1, piece);
    if (stl.has_value() != inPieces.has_value() || (stl && *stl != *inPieces)) {
        std::fprintf(stderr, "the STL of the part in pieces of %zu bytes differs from the whole part's\n", piece);
        std::abort();
    }
    if (stl && !own.ok) {
        std::fprintf(stderr, "the STL writer took a part that is not of the application's shape\n");
        std::abort();
    }
    if (!own.ok)
        return 0;
    if (stl) {
        const std::optional<std::vector<float>> corners = cornersOf(own.output);
        std::vector<float> facets;
        for (std::size_t at = 84; at + 50 <= stl->size(); at += 50) {
            float corner[9];
            std::memcpy(corner, stl->data() + at + 12, sizeof corner);
            facets.insert(facets.end(), corner, corner + 9);
        }
        if (!corners || *corners != facets) {
            std::fprintf(stderr, "the STL's facets are not the welded triangles' corners\n");
            std::abort();
        }
    }
    const Weld reference = maxToken == vellomar::kDefaultMaxXmlTokenBytes
                               ? whole
                               : weld(text, text.size() + 1, vellomar::kDefaultMaxXmlTokenBytes);
    if (!reference.ok || own.output != reference.output) {
        std::fprintf(stderr, "the application's shape was welded otherwise than as XML\n");
        std::abort();
    }
    return 0;
}
