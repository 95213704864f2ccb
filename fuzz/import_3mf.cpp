// Fuzzes the 3MF reader. An input that starts like a ZIP archive is read as a whole package
// (libzip, expat, then what its build places); any other input is read as the model part's XML
// itself. Either way the parallel parse, with small windows and chunks taken from the input, must
// give exactly what the sequential parse gives: the same mesh bytes (or the same objects,
// components and items) or the same error. The last byte also picks small caps now and then: a
// token cap and a triangle and vertex budget.

#include "FuzzCompare.h"
#include "import/MeshLoaderError.h"
#include "import/detail/Readers.h"
#include "import/detail/ThreeMFModel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

using namespace vellomar;

namespace {

// The XML handed out in pieces of a fixed size.
class BytesSource final : public MeshLoader::detail::ModelSource {
public:
    BytesSource(std::string_view bytes, std::size_t piece)
        : bytes_(bytes)
        , piece_(piece)
    {
    }
    std::int64_t read(char* buffer, std::size_t size) noexcept override
    {
        const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    std::string_view bytes_;
    std::size_t piece_, at_ = 0;
};

struct Outcome {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    MeshLoader::detail::ModelContent rest; // of a model part: everything but the two lists
    std::string error;
};

bool sameOutcome(const Outcome& a, const Outcome& b)
{
    return a.error == b.error && fuzz::sameBytes(a.positions, b.positions) && fuzz::sameBytes(a.indices, b.indices) &&
           a.rest == b.rest;
}

template <class Parse> Outcome outcomeOf(Parse&& parse)
{
    Outcome outcome;
    try {
        auto result = parse();
        outcome.positions = std::move(result.positions);
        outcome.indices = std::move(result.indices);
        if constexpr (std::is_same_v<decltype(result), MeshLoader::detail::ModelContent>) {
            result.positions.clear();
            result.indices.clear();
            outcome.rest = std::move(result);
        }
    } catch (const MeshLoaderError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

// The model content's own invariants: object ranges in order and inside the lists, every corner
// inside its object.
void checkContent(const MeshLoader::detail::ModelContent& content)
{
    std::uint64_t vertex = 0, index = 0, component = 0;
    for (const auto& object : content.objects) {
        fuzz::require(object.firstVertex == vertex && object.firstIndex == index && object.firstComponent == component,
                      "objects follow each other");
        vertex += object.vertexCount;
        index += object.indexCount;
        component += object.componentCount;
        for (std::uint64_t i = object.firstIndex; i < object.firstIndex + object.indexCount; ++i)
            fuzz::require(content.indices[i] >= object.firstVertex &&
                              content.indices[i] < object.firstVertex + object.vertexCount,
                          "corners inside their object");
    }
    fuzz::require(vertex == content.positions.size() && index == content.indices.size() &&
                      component == content.components.size(),
                  "objects cover the lists");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::uint8_t knob = size ? data[size - 1] : 0;
    MeshLoader::Tuning sequential;
    sequential.threads = 1;
    sequential.maxInflatedBytes = std::uint64_t(64) << 20;
    sequential.maxVertices = 1000 + knob % 8; // now and then reached
    if (knob % 11 == 0) {
        sequential.maxTokenBytes = 16 + knob % 200;
        sequential.budget.maxTriangles = knob % 13;
        sequential.budget.maxVertices = knob % 17;
    }
    MeshLoader::Tuning parallel = sequential;
    parallel.threads = 2 + knob % 3;
    parallel.minChunkBytes = 1 + (knob >> 3) % 64;
    parallel.threeMFWindowBytes = 64 + std::size_t(knob % 5) * 97;

    if (bytes.substr(0, 2) == "PK") {
        const Outcome expected = outcomeOf([&] { return MeshLoader::parse3MF(bytes, sequential); });
        const Outcome actual = outcomeOf([&] { return MeshLoader::parse3MF(bytes, parallel); });
        fuzz::require(sameOutcome(expected, actual), "parallel package parse equals the sequential one");
        if (expected.error.empty())
            fuzz::checkMesh(MeshLoader::parse3MF(bytes, sequential), true);
        return 0;
    }

    const std::size_t piece = 1 + knob % 29;
    const Outcome expected = outcomeOf([&] {
        BytesSource source(bytes, piece);
        return MeshLoader::detail::parseModelSequentially(source, sequential);
    });
    // The parallel parse on its own: whenever it claims a result, that result is the sequential one.
    BytesSource source(bytes, piece);
    MeshLoader::detail::ParallelParse attempt =
        MeshLoader::detail::parseModelInParallel(source, parallel, parallel.threads - 1);
    if (attempt.outcome == MeshLoader::detail::ParallelOutcome::parsed) {
        fuzz::require(expected.error.empty(), "the parallel parse accepts only what the sequential one accepts");
        checkContent(attempt.content);
        const Outcome parallelOutcome = outcomeOf([&] { return std::move(attempt.content); });
        fuzz::require(sameOutcome(parallelOutcome, expected), "parallel content equals the sequential one");
    }
    fuzz::require(attempt.outcome != MeshLoader::detail::ParallelOutcome::sourceFailed,
                  "an in-memory source never fails");
    // And with the fallback, as the reader runs it.
    const Outcome actual = outcomeOf([&] {
        return MeshLoader::detail::parseModel([&] { return std::make_unique<BytesSource>(bytes, piece); }, parallel);
    });
    fuzz::require(sameOutcome(expected, actual), "parallel model parse equals the sequential one");
    return 0;
}
