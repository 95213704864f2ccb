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
    const ModelElement kind = classifyElement(name);
    auto mark = [&]() -> ChunkEvents::Mark& {
        ChunkEvents::Mark& added = events.marks.emplace_back();
        added.vertices = events.vertices.size();
        added.corners = events.corners.size();
        added.kind = kind;
        return added;
    };
    switch (kind) {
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
        mark().id = readObjectId(attributes);
        return;
    case ModelElement::model:
        mark().unitScale = readUnitScale(attributes);
        return;
    case ModelElement::component:
    case ModelElement::item: {
        ChunkEvents::Reference reference;
        const char* path = nullptr;
        if (!readReference(attributes, reference.reference, &path))
            return;
        if (path != nullptr)
            reference.path.emplace(path);
        mark().reference = events.references.size();
        events.references.push_back(std::move(reference));
        return;
    }
    case ModelElement::build:
        mark();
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

ChunkMerger::ChunkMerger(std::uint64_t maxVertices, const ModelBudget& budget, BudgetUsed used)
    : builder_(maxVertices, budget, used)
{
}

bool ChunkMerger::append(const ChunkEvents& chunk)
{
    std::size_t vertex = 0, corner = 0;
    auto upTo = [&](std::size_t vertices, std::size_t corners) {
        if (!builder_.vertices(chunk.vertices.data() + vertex, chunk.vertices.data() + vertices)) {
            // The vertex budget is passed in this run: certain unless the triangles of the run
            // (some of which the document may hold first) pass theirs too.
            if (builder_.overBudget() &&
                !builder_.trianglesWouldGoPast(chunk.corners.data() + corner, chunk.corners.data() + corners))
                decided_ = builder_.overBudget();
            return false;
        }
        if (!builder_.triangles(chunk.corners.data() + corner, chunk.corners.data() + corners)) {
            decided_ = builder_.overBudget(); // the run's vertices all fit
            return false;
        }
        vertex = vertices;
        corner = corners;
        return true;
    };
    for (const ChunkEvents::Mark& mark : chunk.marks) {
        if (!upTo(mark.vertices, mark.corners))
            return false;
        bool go = true;
        switch (mark.kind) {
        case ModelElement::model:
            builder_.model(mark.unitScale);
            break;
        case ModelElement::object:
            go = builder_.object(mark.id);
            break;
        case ModelElement::component:
        case ModelElement::item: {
            const ChunkEvents::Reference& reference = chunk.references[mark.reference];
            const std::string* path = reference.path ? &*reference.path : nullptr;
            go = mark.kind == ModelElement::item ? builder_.item(reference.reference, path)
                                                 : builder_.component(reference.reference, path);
            break;
        }
        case ModelElement::build:
            builder_.build();
            break;
        default:
            break;
        }
        if (!go) {
            decided_ = builder_.overBudget(); // the number of objects and references
            return false;
        }
    }
    return upTo(chunk.vertices.size(), chunk.corners.size());
}

} // namespace vellomar::MeshLoader::detail
