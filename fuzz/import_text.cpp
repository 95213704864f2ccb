// Fuzzes a text reader (ASCII STL, or OBJ when built with VELLOMAR_FUZZ_OBJ), comparing a
// sequential parse with a parse in many small pieces, now and then under a small budget (which a
// parse in pieces counts by an upper bound before it knows).

#include "FuzzCompare.h"
#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"

#include <cstdint>
#include <optional>
#include <string_view>

using namespace vellomar;

namespace {
std::optional<MeshData> parse(std::string_view bytes, unsigned threads, std::size_t chunk, std::uint64_t budget)
{
    MeshLoader::Tuning tuning;
    tuning.threads = threads;
    tuning.minChunkBytes = chunk;
    if (budget != 0) {
        tuning.budget.maxTriangles = budget;
        tuning.budget.maxVertices = 2 * budget;
    }
    try {
#ifdef VELLOMAR_FUZZ_OBJ
        return MeshLoader::parseOBJ(bytes, tuning);
#else
        return MeshLoader::parseASCIISTL(bytes, tuning);
#endif
    } catch (const MeshLoaderError&) {
        return std::nullopt;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::uint64_t budget = size % 3 == 0 ? 1 + size % 23 : 0;
    std::optional<MeshData> sequential = parse(bytes, 1, 1, budget);
    std::optional<MeshData> pieces = parse(bytes, 4, 1 + size % 37, budget);
    fuzz::require(sequential.has_value() == pieces.has_value(), "both parses succeed or fail");
    if (sequential) {
        fuzz::checkMesh(*sequential, true);
        fuzz::require(fuzz::sameMesh(*sequential, *pieces), "parallel parse equals sequential");
    }
    return 0;
}
