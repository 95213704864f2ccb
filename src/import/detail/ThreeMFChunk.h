#pragma once
// Internal: one chunk of a 3MF model part parsed on its own, and the in-order merge of chunk
// results into the content the sequential parse would give.

#include "import/detail/ThreeMFDelegate.h"
#include "import/detail/ThreeMFModel.h"
#include "model/MemoryBudget.h"
#include "model/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace vellomar::MeshLoader::detail {

// What a chunk holds, in document order, before anything that depends on earlier chunks (the unit
// scale, the object's first vertex) is applied.
struct ChunkEvents {
    // An element other than a vertex or a triangle, where it came among them.
    struct Mark {
        std::size_t vertices = 0; // vertices.size() when the element started
        std::size_t corners = 0;  // corners.size() then
        ModelElement kind = ModelElement::model;
        float unitScale = 1.0f;          // model
        std::optional<std::uint32_t> id; // object
        std::size_t reference = 0;       // component and item: into references
    };
    struct Reference {
        ModelReference reference; // its translation as written
        std::optional<std::string> path;
    };
    std::vector<Vec3f> vertices;        // as written, not yet scaled
    std::vector<std::uint32_t> corners; // three per triangle, local to their object
    std::vector<Mark> marks;
    std::vector<Reference> references;
};

// Parses chunks with one expat parser, reset for each.
class ChunkParser {
public:
    // maxTokenBytes: the longest single token accepted, as in the sequential parse (XmlFeed).
    explicit ChunkParser(std::size_t maxTokenBytes);
    ~ChunkParser();
    ChunkParser(const ChunkParser&) = delete;
    ChunkParser& operator=(const ChunkParser&) = delete;

    // Parses reopen + bytes + close as one document, ignoring the `depth` start elements that reopen
    // holds. close is empty for the last chunk, whose own end ends the document. Returns false when
    // expat rejects it or a token is longer than the cap; throws std::bad_alloc.
    bool parse(std::string_view reopen, std::size_t depth, std::string_view bytes, std::string_view close,
               ChunkEvents& out);

private:
    static void onStart(void* self, const char* name, const char** attributes);
    static void record(ChunkEvents& events, const char* name, const char* const* attributes);

    XML_ParserStruct* parser_ = nullptr;
    std::size_t maxTokenBytes_;
    ChunkEvents* events_ = nullptr;
    std::size_t ignore_ = 0;
    bool outOfMemory_ = false;
};

// Applies chunk results in document order to one ModelBuilder, exactly as the sequential
// delegate applies elements.
class ChunkMerger {
public:
    ChunkMerger(std::uint64_t maxVertices, const ModelBudget& budget, BudgetUsed used);
    // False when the vertex limit or the budget is reached, where the sequential parse stops.
    bool append(const ChunkEvents& chunk);
    ModelContent take() { return builder_.finish(); }
    // After append() returned false: the failure when it is certainly the sequential parse's. A
    // chunk's vertices and triangles between two other elements are appended as two runs, so when
    // both runs pass their limits the one the document reaches first is unknown here.
    const std::optional<MeshLoaderError>& decided() const noexcept { return decided_; }

private:
    ModelBuilder builder_;
    std::optional<MeshLoaderError> decided_;
};

} // namespace vellomar::MeshLoader::detail
