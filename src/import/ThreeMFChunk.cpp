#include "import/detail/ThreeMFChunk.h"

#include "import/detail/ThreeMFDelegate.h"
#include "model/TextScan.h"
#include "model/XmlFeed.h"

#include <expat.h>

#include <limits>
#include <new>
#include <vector>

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

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool isNameChar(char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// True when `close` is exactly the end tags of the start tags in `reopen`, innermost first: the
// stack a chunk of self-closing elements leaves as it found it.
bool closesWhatItOpens(std::string_view reopen, std::string_view close)
{
    std::vector<std::string_view> names;
    for (std::size_t at = reopen.find('<'); at != std::string_view::npos; at = reopen.find('<', at + 1)) {
        std::size_t end = at + 1;
        while (end < reopen.size() && isNameChar(reopen[end]))
            ++end;
        names.push_back(reopen.substr(at + 1, end - at - 1));
    }
    std::size_t at = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (close.substr(at, 2) != "</" || close.substr(at + 2, name->size()) != *name ||
            close.substr(at + 2 + name->size(), 1) != ">")
            return false;
        at += name->size() + 3;
    }
    return at == close.size();
}

// The common run of a mesh's vertices or triangles, matched without expat: nothing but
// self-closing <vertex> and <triangle> elements and white space between them, every attribute
// value plain printable ASCII (no entity, no character that attribute-value normalisation would
// change), no attribute twice. Such text is well-formed inside the elements that reopen it, and
// expat would report exactly these elements with exactly these values, so the events are the
// same. False, with `out` as it was, for any other text: expat then parses the chunk.
bool recordSimpleRun(std::string_view bytes, std::size_t maxTokenBytes, ChunkEvents& out)
{
    const std::size_t verticesBefore = out.vertices.size(), cornersBefore = out.corners.size();
    const auto giveUp = [&] {
        out.vertices.resize(verticesBefore);
        out.corners.resize(cornersBefore);
        return false;
    };
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    constexpr int kMostAttributes = 8;
    std::string_view names[kMostAttributes], values[kMostAttributes];
    for (;;) {
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            return true;
        const char* const element = p;
        if (*p++ != '<' || p == end || !isNameStart(*p))
            return giveUp();
        const char* const nameStart = p;
        while (p < end && isNameChar(*p))
            ++p;
        const std::string_view name(nameStart, static_cast<std::size_t>(p - nameStart));
        const bool vertex = name == "vertex";
        if (!vertex && name != "triangle")
            return giveUp();
        int count = 0;
        for (;;) {
            const char* const beforeSpace = p;
            while (p < end && isSpace(*p))
                ++p;
            if (end - p >= 2 && p[0] == '/' && p[1] == '>') {
                p += 2;
                break;
            }
            // An attribute: white space before it, a name, =, a quoted plain value.
            if (p == beforeSpace || p == end || !isNameStart(*p) || count == kMostAttributes)
                return giveUp();
            const char* const attributeStart = p;
            while (p < end && isNameChar(*p))
                ++p;
            const std::string_view attribute(attributeStart, static_cast<std::size_t>(p - attributeStart));
            while (p < end && isSpace(*p))
                ++p;
            if (p == end || *p++ != '=')
                return giveUp();
            while (p < end && isSpace(*p))
                ++p;
            if (p == end || (*p != '"' && *p != '\''))
                return giveUp();
            const char quote = *p++;
            const char* const valueStart = p;
            while (p < end && *p != quote) {
                const auto c = static_cast<unsigned char>(*p);
                if (c < 0x20 || c > 0x7E || c == '<' || c == '&')
                    return giveUp();
                ++p;
            }
            if (p == end)
                return giveUp();
            for (int k = 0; k < count; ++k)
                if (names[k] == attribute)
                    return giveUp(); // expat refuses the element
            names[count] = attribute;
            values[count++] = std::string_view(valueStart, static_cast<std::size_t>(p - valueStart));
            ++p; // the closing quote
        }
        if (static_cast<std::size_t>(p - element) > maxTokenBytes)
            return giveUp();
        // As readVertex and readTriangle read them.
        if (vertex) {
            std::string_view coordinates[3];
            for (int k = 0; k < count; ++k)
                if (names[k].size() == 1 && names[k][0] >= 'x' && names[k][0] <= 'z')
                    coordinates[names[k][0] - 'x'] = values[k];
            Vec3f v;
            if (coordinates[0].data() && coordinates[1].data() && coordinates[2].data() &&
                text::parseFloat(coordinates[0], v.x) && text::parseFloat(coordinates[1], v.y) &&
                text::parseFloat(coordinates[2], v.z))
                out.vertices.push_back(v);
        } else {
            std::string_view indices[3];
            for (int k = 0; k < count; ++k)
                if (names[k].size() == 2 && names[k][0] == 'v' && names[k][1] >= '1' && names[k][1] <= '3')
                    indices[names[k][1] - '1'] = values[k];
            std::uint32_t corners[3];
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k)
                ok = indices[k].data() && text::parseUInt32(indices[k], corners[k]);
            if (ok)
                out.corners.insert(out.corners.end(), corners, corners + 3);
        }
    }
}

} // namespace

bool ChunkParser::parse(std::string_view reopen, std::size_t depth, std::string_view bytes, std::string_view close,
                        ChunkEvents& out)
{
    // Most chunks of a large part are nothing but vertices or triangles: those are matched
    // directly, several times as fast as expat parses them.
    if (!close.empty() && closesWhatItOpens(reopen, close)) {
        out.vertices.reserve(bytes.size() / 40);
        out.corners.reserve(bytes.size() / 12);
        if (recordSimpleRun(bytes, maxTokenBytes_, out))
            return true;
    }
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
