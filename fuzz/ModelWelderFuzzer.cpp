// Feeds arbitrary XML to the engine's model welder, once whole and once in small pieces: both must
// accept or refuse alike and write the same output, whatever tokens the pieces cut (XmlFeed holds
// pieces back while a token is open). The token cap is small now and then. The welder of the
// application's own parts must call the text foreign or write exactly what the XML welder writes
// with its usual cap, as the engine falls back to it: that welder has no cap of its own, and the
// shape's header alone is longer than the smallest caps.
//
// Input: byte 0 picks the piece size (1–64 bytes) and, when its top bit is set, a cap of 16–79
// bytes on one token; the rest is the model part.
#include "ModelWelder.h"
#include "PlateModelWelder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
    if (!own.ok)
        return 0;
    const Weld reference = maxToken == vellomar::kDefaultMaxXmlTokenBytes
                               ? whole
                               : weld(text, text.size() + 1, vellomar::kDefaultMaxXmlTokenBytes);
    if (!reference.ok || own.output != reference.output) {
        std::fprintf(stderr, "the application's shape was welded otherwise than as XML\n");
        std::abort();
    }
    return 0;
}
