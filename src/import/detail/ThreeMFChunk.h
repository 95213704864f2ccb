#pragma once
// Internal: one chunk of a 3MF model part parsed on its own, and the in-order merge of chunk
// results into the content the sequential parse would give.

#include "import/detail/ThreeMFModel.h"
#include "model/MemoryBudget.h"
#include "model/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace vellomar::MeshLoader::detail {

// What a chunk holds, in document order, before anything that depends on earlier chunks (the unit
// scale, the object's first vertex) is applied.
struct ChunkEvents {
    struct Mark {
        std::size_t vertices = 0; // vertices.size() when the element started
        std::size_t corners = 0;  // corners.size() then
        bool object = false;      // an "object" start; otherwise a "model" start setting unitScale
        float unitScale = 1.0f;
    };
    std::vector<Vec3f> vertices;        // as written, not yet scaled
    std::vector<std::uint32_t> corners; // three per triangle, local to their object
    std::vector<Mark> marks;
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

// Applies chunk results in document order exactly as the sequential delegate applies elements.
class ChunkMerger {
public:
    ChunkMerger(std::uint64_t maxVertices, const ModelBudget& budget) noexcept;
    // False when the vertex limit or the budget is reached, where the sequential parse stops (and,
    // since it goes element by element, tells which limit came first).
    bool append(const ChunkEvents& chunk);
    ModelContent take() noexcept { return std::move(content_); }

private:
    bool appendVertices(const Vec3f* begin, const Vec3f* end);
    bool appendTriangles(const std::uint32_t* begin, const std::uint32_t* end);

    ModelContent content_;
    std::uint64_t maxVertices_;
    ModelBudget budget_;
    std::uint32_t objectBase_ = 0;
    float unitScale_ = 1.0f;
};

} // namespace vellomar::MeshLoader::detail
