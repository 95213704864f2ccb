#pragma once
// Internal: parsing a 3MF model part (the XML inside the package) into positions and indices.
//
// Two ways lead to the same result. The sequential one streams the XML through one expat parser and
// the delegate; it is the reference. The parallel one cuts the XML into chunks at element starts
// and parses them on several threads (see ThreeMFParallel.cpp); whenever it meets anything it does
// not handle, or the XML is not well-formed, it gives up and the sequential parse runs from the
// start, so that results and error texts are always the sequential ones.

#include "import/detail/Readers.h"
#include "model/Vector.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vellomar::MeshLoader::detail {

// The inflated bytes of a model part, read front to back.
class ModelSource {
public:
    virtual ~ModelSource() = default;
    // Fills up to size bytes; returns how many (0 at the end), or −1 when the part is damaged or
    // larger than allowed. Called from one thread at a time, not necessarily the creating one.
    virtual std::int64_t read(char* buffer, std::size_t size) noexcept = 0;
};

// Opens the model part from its beginning; called a second time when the parallel parse gives up.
using ModelSourceOpener = std::function<std::unique_ptr<ModelSource>()>;

struct ModelContent {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
};

// The sequential reference. Throws MeshLoaderError: "could not unpack the 3MF archive" when the
// source fails (even after an XML error, since the source is read to its end unless a limit
// stopped the parse), "invalid 3MF model XML" past Tuning::maxVertices or Tuning::maxTokenBytes,
// `tooLarge` past the budget, or expat's message for XML that is not well-formed.
ModelContent parseModelSequentially(ModelSource& source, const Tuning& tuning);

// Why the parallel parse stopped short of a result.
enum class ParallelOutcome : std::uint8_t {
    parsed,       // content holds the result
    sourceFailed, // the source failed: "could not unpack the 3MF archive", as sequentially
    unsupported,  // the pre-scan met something it does not handle (DOCTYPE, another encoding, …)
    chunkFailed,  // expat rejected a chunk: the XML is not well-formed, or was cut badly
    vertexLimit,  // the vertex limit or the budget was reached; the sequential parse tells how
};

struct ParallelParse {
    ParallelOutcome outcome = ParallelOutcome::unsupported;
    ModelContent content;
    std::size_t chunks = 0; // how many chunks were parsed
};

// The parallel parse with `workers` parser threads (at least 1), chunks of about
// Tuning::minChunkBytes, inflating Tuning::threeMFWindowBytes at a time. Throws only
// std::bad_alloc; a thread that cannot be started gives `unsupported`.
ParallelParse parseModelInParallel(ModelSource& source, const Tuning& tuning, unsigned workers);

// Parallel when Tuning::threads allows more than one thread, falling back to the sequential parse
// (on a freshly opened source) when the parallel one gives up. Throws as parseModelSequentially.
ModelContent parseModel(const ModelSourceOpener& open, const Tuning& tuning);

} // namespace vellomar::MeshLoader::detail
