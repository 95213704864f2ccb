#include "import/detail/ThreeMFChunk.h"

#include "import/detail/ThreeMFDelegate.h"
#include "model/XmlFeed.h"

#include <expat.h>

#include <limits>
#include <new>

namespace vellomar::MeshLoader::detail {

ChunkParser::ChunkParser(std::size_t maxTokenBytes)
    : parser_(XML_ParserCreate(nullptr))
    , maxTokenBytes_(maxTokenBytes)
{
    if (!parser_)
        throw std::bad_alloc();
}

ChunkParser::~ChunkParser() { XML_ParserFree(parser_); }

void ChunkParser::onStart(void* self, const char* name, const char** attributes)
{
    auto* parser = static_cast<ChunkParser*>(self);
    if (parser->ignore_ > 0) {
        --parser->ignore_; // one of the elements that reopen the stack
        return;
    }
    // No exception may unwind through expat: running out of memory stops the parse instead.
    try {
        record(*parser->events_, name, attributes);
    } catch (const std::bad_alloc&) {
        parser->outOfMemory_ = true;
        XML_StopParser(parser->parser_, XML_FALSE);
    }
}

void ChunkParser::record(ChunkEvents& events, const char* name, const char* const* attributes)
{
    switch (classifyElement(name)) {
    case ModelElement::vertex: {
        Vec3f v;
        if (readVertex(attributes, v))
            events.vertices.push_back(v);
        return;
    }
    case ModelElement::triangle: {
        std::uint32_t corners[3];
        if (readTriangle(attributes, corners))
            events.corners.insert(events.corners.end(), corners, corners + 3);
        return;
    }
    case ModelElement::object:
        events.marks.push_back({events.vertices.size(), events.corners.size(), true, 1.0f});
        return;
    case ModelElement::model:
        events.marks.push_back({events.vertices.size(), events.corners.size(), false, readUnitScale(attributes)});
        return;
    case ModelElement::other:
        return;
    }
}

bool ChunkParser::parse(std::string_view reopen, std::size_t depth, std::string_view bytes, std::string_view close,
                        ChunkEvents& out)
{
    // Every chunk is parsed as UTF-8, or as the first chunk's own declaration says (the pre-scan
    // lets nothing else through); handlers are cleared by a reset.
    XML_ParserReset(parser_, nullptr);
    XML_SetUserData(parser_, this);
    XML_SetStartElementHandler(parser_, &ChunkParser::onStart);
    events_ = &out;
    ignore_ = depth;
    outOfMemory_ = false;
    // Room for a vertex or a triangle every 40 bytes or so saves most of the regrowth.
    out.vertices.reserve(bytes.size() / 120);
    out.corners.reserve(bytes.size() / 40);
    // Chunks are cut at element starts, so the tokens of a chunk are those of the document and the
    // cap refuses what the sequential parse refuses.
    XmlFeed feed(parser_, maxTokenBytes_);
    feed.feed(reopen.data(), reopen.size(), false);
    feed.feed(bytes.data(), bytes.size(), false);
    const bool ok = feed.feed(close.data(), close.size(), true) == XmlFeed::Status::ok;
    events_ = nullptr;
    if (outOfMemory_) {
        outOfMemory_ = false;
        throw std::bad_alloc();
    }
    return ok;
}

ChunkMerger::ChunkMerger(std::uint64_t maxVertices, const ModelBudget& budget) noexcept
    : maxVertices_(vertexLimit(maxVertices))
    , budget_(budget)
{
}

bool ChunkMerger::appendVertices(const Vec3f* begin, const Vec3f* end)
{
    std::vector<Vec3f>& positions = content_.positions;
    const std::uint64_t total = positions.size() + static_cast<std::size_t>(end - begin);
    if (total > maxVertices_ || total > budget_.maxVertices)
        return false;
    const float scale = unitScale_;
    const std::size_t at = positions.size();
    positions.resize(at + static_cast<std::size_t>(end - begin));
    Vec3f* out = positions.data() + at;
    for (const Vec3f* v = begin; v != end; ++v, ++out)
        *out = *v * scale; // the delegate's own operation, so the bits match
    return true;
}

bool ChunkMerger::appendTriangles(const std::uint32_t* begin, const std::uint32_t* end)
{
    std::vector<std::uint32_t>& indices = content_.indices;
    // Counted before the overflow rule drops any, an upper bound: the sequential parse decides.
    if (indices.size() / 3 + static_cast<std::size_t>(end - begin) / 3 > budget_.maxTriangles)
        return false;
    const std::size_t at = indices.size();
    indices.resize(at + static_cast<std::size_t>(end - begin));
    std::uint32_t* out = indices.data() + at;
    for (const std::uint32_t* corner = begin; corner != end; corner += 3)
        if (offsetCorners(objectBase_, corner, out))
            out += 3;
    indices.resize(static_cast<std::size_t>(out - indices.data()));
    return true;
}

bool ChunkMerger::append(const ChunkEvents& chunk)
{
    std::size_t vertex = 0, corner = 0;
    auto upTo = [&](std::size_t vertices, std::size_t corners) {
        if (!appendVertices(chunk.vertices.data() + vertex, chunk.vertices.data() + vertices) ||
            !appendTriangles(chunk.corners.data() + corner, chunk.corners.data() + corners))
            return false;
        vertex = vertices;
        corner = corners;
        return true;
    };
    for (const ChunkEvents::Mark& mark : chunk.marks) {
        if (!upTo(mark.vertices, mark.corners))
            return false;
        if (!mark.object) {
            unitScale_ = mark.unitScale;
        } else if (content_.positions.size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        } else {
            objectBase_ = static_cast<std::uint32_t>(content_.positions.size());
        }
    }
    return upTo(chunk.vertices.size(), chunk.corners.size());
}

} // namespace vellomar::MeshLoader::detail
