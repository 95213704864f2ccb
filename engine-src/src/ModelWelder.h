#pragma once
// Re-serialises a 3MF model part with the vertices of every mesh welded.
//
// The part is read with expat, piece by piece, and written back event by event: elements,
// specified attributes (in their order, re-escaped), text, CDATA sections, comments, processing
// instructions and the text outside the root element are kept; an element with no content is
// written in its short form ("<a/>"). The XML declaration is written with encoding "UTF-8", the
// encoding of the output. Within each <mesh>:
// - the <vertex> children of <vertices> become the welded list (VertexWelder: equal coordinate
//   texts are one vertex, first occurrence first), written where </vertices> closes; text between
//   the vertices is dropped, text before the first one is kept;
// - the v1, v2 and v3 attributes of the <triangle> children of <triangles> are remapped onto the
//   welded list. An index that is not a decimal number below the count of vertices read so far in
//   the mesh is left as it is.
//
// Names are matched as written, without namespace processing (the package uses the default
// namespace).

#include "VertexWelder.h"
#include "model/XmlFeed.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct; // expat's parser

namespace quenlo {

class ModelWelder {
public:
    explicit ModelWelder(std::size_t maxTokenBytes = vellomar::kDefaultMaxXmlTokenBytes);
    ~ModelWelder();
    ModelWelder(const ModelWelder&) = delete;
    ModelWelder& operator=(const ModelWelder&) = delete;

    // Parses the next piece of the part, appending the re-serialised output to `output`; `last`
    // marks the end of the part. Returns false when the XML is not well-formed or cannot be
    // parsed, or holds one token (a comment, a tag) longer than `maxTokenBytes`; the welder then
    // takes no more input and errorText() says why. A long token held back over several pieces
    // costs linear time (XmlFeed), and its output comes with the piece that completes it.
    bool parse(std::string_view text, bool last, std::string& output);

    // Vertices read from the meshes and vertices written, over the whole part so far.
    std::uint64_t verticesRead() const noexcept { return verticesRead_; }
    std::uint64_t verticesWritten() const noexcept { return verticesWritten_; }

    // "line L, column C: expat's message", after a failed parse.
    std::string errorText() const;

private:
    struct Handlers;

    void closeStartTag();
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void consumeVertex(const char** attributes, int specified);
    void writeTriangleIndex(const char* value);
    void flushVertices();
    bool droppingContent() const noexcept;

    struct ParserFree {
        void operator()(::XML_ParserStruct* parser) const noexcept;
    };
    std::unique_ptr<::XML_ParserStruct, ParserFree> parser_;
    vellomar::XmlFeed feed_;
    std::size_t maxTokenBytes_;
    std::string* out_ = nullptr;
    bool failed_ = false;

    unsigned depth_ = 0;        // of the element being read; 0 outside the root
    bool startTagOpen_ = false; // "<name attrs" written, ">" or "/>" still to come
    unsigned skipDepth_ = 0;    // a consumed vertex element: its content is dropped
    unsigned meshDepth_ = 0;    // the open <mesh>, its <vertices> and <triangles>, or 0
    unsigned verticesDepth_ = 0;
    unsigned trianglesDepth_ = 0;
    bool vertexSeen_ = false;   // in the open <vertices>
    bool cdataWritten_ = false; // the open CDATA section was written

    VertexWelder welder_;
    std::vector<std::uint32_t> remap_; // per vertex read in the mesh, its welded index
    std::uint32_t written_ = 0;        // welded vertices of the mesh already written
    std::string element_;              // the vertex element being serialised
    std::uint64_t verticesRead_ = 0;
    std::uint64_t verticesWritten_ = 0;
};

} // namespace quenlo
