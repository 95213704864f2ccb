/*
 * Copies an XML model from input to output while merging repeated mesh vertices and renumbering
 * the triangles that use them. parse() feeds text to Expat, whose callbacks write straight to the
 * caller's string. Vertices are held back in the welder until their list ends, and remap_ keeps
 * the new index for each vertex read, so a triangle's corners can be translated when they arrive
 * later. Depth counters record which mesh, list or skipped element the parser is in; other markup
 * is written out again as it comes.
 */
#include "ModelWelder.h"

#include <array>
#include <charconv>
#include <expat.h>
#include <limits>

namespace quenlo {

namespace {

// What a character becomes in text (escapeText) and in an attribute value (escapeAttribute);
// empty for a character written as it is. In attributes, tab, line feed and carriage return are
// written as references so that attribute-value normalisation gives them back unchanged.
struct EscapeTable {
    std::array<std::string_view, 256> text{};
    std::array<std::string_view, 256> attribute{};
    constexpr EscapeTable()
    {
        text['&'] = attribute['&'] = "&amp;";
        text['<'] = attribute['<'] = "&lt;";
        text['>'] = attribute['>'] = "&gt;";
        text['\r'] = attribute['\r'] = "&#13;";
        attribute['"'] = "&quot;";
        attribute['\t'] = "&#9;";
        attribute['\n'] = "&#10;";
    }
};
constexpr EscapeTable kEscapes;

void appendEscaped(std::string& out, const char* text, std::size_t length,
                   const std::array<std::string_view, 256>& table)
{
    // Start of the run not yet copied. For "a<b" the loop appends "a" and "&lt;" at i = 1 and sets
    // plain to 2, and the final append adds "b".
    std::size_t plain = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::string_view replacement = table[static_cast<unsigned char>(text[i])];
        if (replacement.empty())
            continue;
        out.append(text + plain, i - plain);
        out.append(replacement);
        plain = i + 1;
    }
    out.append(text + plain, length - plain);
}

// The same for a NUL-terminated text, found in the same pass.
void appendEscaped(std::string& out, const char* text, const std::array<std::string_view, 256>& table)
{
    const char* plain = text;
    const char* at = text;
    for (; *at != '\0'; ++at) {
        // The unsigned cast keeps UTF-8 bytes of 0x80 and above from becoming negative indexes.
        const std::string_view replacement = table[static_cast<unsigned char>(*at)];
        if (replacement.empty())
            continue;
        out.append(plain, static_cast<std::size_t>(at - plain));
        out.append(replacement);
        plain = at + 1;
    }
    out.append(plain, static_cast<std::size_t>(at - plain));
}

// Element and attribute names are short: an inline scan beats a call to strlen per name.
void appendName(std::string& out, const char* name)
{
    const char* end = name;
    while (*end != '\0')
        ++end;
    out.append(name, static_cast<std::size_t>(end - name));
}

// A name shorter than expected fails at its NUL, so nothing is read past its end.
bool isName(const char* name, std::string_view expected) noexcept
{
    for (const char c : expected) {
        if (*name++ != c)
            return false;
    }
    return *name == '\0';
}

// The whole text as a decimal index; false for anything else (signs, spaces, overflow).
bool parseIndex(const char* text, std::uint32_t& index) noexcept
{
    if (*text == '\0')
        return false;
    std::uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
        // Checked after every digit, so the 64-bit value cannot overflow however long the text is:
        // "4294967295" passes and "4294967296" fails at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    index = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

// The callbacks Expat calls. Their data pointer is the ModelWelder registered with
// XML_SetUserData, and out_ is valid in them because they run only inside parse().
struct ModelWelder::Handlers {
    static void xmlDeclaration(void* data, const XML_Char* version, const XML_Char*, int standalone)
    {
        std::string& out = *static_cast<ModelWelder*>(data)->out_;
        out += "<?xml version=\"";
        out += version != nullptr ? version : "1.0";
        // Expat hands over text as UTF-8 whatever the input's encoding was, so the output declares
        // UTF-8 and not the original name.
        out += "\" encoding=\"UTF-8\"";
        // Expat passes -1 when the declaration has no standalone part; nothing is written then.
        if (standalone == 1)
            out += " standalone=\"yes\"";
        if (standalone == 0)
            out += " standalone=\"no\"";
        out += "?>";
    }
    static void start(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<ModelWelder*>(data)->startElement(name, attributes);
    }
    static void end(void* data, const XML_Char* name) { static_cast<ModelWelder*>(data)->endElement(name); }
    static void text(void* data, const XML_Char* text, int length)
    {
        auto& self = *static_cast<ModelWelder*>(data);
        if (self.droppingContent())
            return;
        self.closeStartTag();
        // Inside a CDATA section the text must stay raw, as references are not resolved there.
        if (self.cdataWritten_)
            self.out_->append(text, static_cast<std::size_t>(length));
        else
            appendEscaped(*self.out_, text, static_cast<std::size_t>(length), kEscapes.text);
    }
    static void cdataStart(void* data)
    {
        auto& self = *static_cast<ModelWelder*>(data);
        if (self.droppingContent())
            return;
        self.closeStartTag();
        *self.out_ += "<![CDATA[";
        self.cdataWritten_ = true;
    }
    static void cdataEnd(void* data)
    {
        auto& self = *static_cast<ModelWelder*>(data);
        // Tests whether the opening mark was written, not droppingContent(), so the two marks stay
        // paired.
        if (!self.cdataWritten_)
            return;
        *self.out_ += "]]>";
        self.cdataWritten_ = false;
    }
    // Everything without a handler of its own, as written: comments, processing instructions,
    // the document type declaration and the text outside the root element.
    static void verbatim(void* data, const XML_Char* text, int length)
    {
        auto& self = *static_cast<ModelWelder*>(data);
        if (self.droppingContent())
            return;
        if (self.depth_ > 0)
            self.closeStartTag();
        self.out_->append(text, static_cast<std::size_t>(length));
    }
};

void ModelWelder::ParserFree::operator()(::XML_ParserStruct* parser) const noexcept { XML_ParserFree(parser); }

ModelWelder::ModelWelder(std::size_t maxTokenBytes)
    : parser_(XML_ParserCreate(nullptr))
    , feed_(parser_.get(), maxTokenBytes)
    , maxTokenBytes_(maxTokenBytes)
{
    if (!parser_) {
        failed_ = true;
        return;
    }
    XML_Parser parser = parser_.get();
    XML_SetUserData(parser, this);
    XML_SetXmlDeclHandler(parser, Handlers::xmlDeclaration);
    XML_SetElementHandler(parser, Handlers::start, Handlers::end);
    XML_SetCharacterDataHandler(parser, Handlers::text);
    XML_SetCdataSectionHandler(parser, Handlers::cdataStart, Handlers::cdataEnd);
    // The Expand variant leaves internal entity references expanded; with XML_SetDefaultHandler
    // they would come through as unexpanded references.
    XML_SetDefaultHandlerExpand(parser, Handlers::verbatim);
    element_.reserve(128);
}

ModelWelder::~ModelWelder() = default;

bool ModelWelder::parse(std::string_view text, bool last, std::string& output)
{
    if (failed_)
        return false;
    // The handlers write through out_, so it is set only for the length of this feed. A failure is
    // permanent: later calls return false at once, and output may already hold the part converted
    // before the error.
    out_ = &output;
    const vellomar::XmlFeed::Status status = feed_.feed(text.data(), text.size(), last);
    out_ = nullptr;
    if (status != vellomar::XmlFeed::Status::ok)
        failed_ = true;
    return !failed_;
}

std::string ModelWelder::errorText() const
{
    if (!parser_)
        return "the XML parser could not be created";
    XML_Parser parser = parser_.get();
    const std::string where = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                              std::to_string(XML_GetCurrentColumnNumber(parser)) + ": ";
    // A limit in whole MiB is shown as such: 10485760 gives "10 MiB", while 1000 gives "1000
    // bytes".
    if (feed_.status() == vellomar::XmlFeed::Status::tokenTooLong)
        return where + "markup longer than " +
               (maxTokenBytes_ % (1u << 20) == 0 ? std::to_string(maxTokenBytes_ >> 20) + " MiB"
                                                 : std::to_string(maxTokenBytes_) + " bytes");
    return where + XML_ErrorString(XML_GetErrorCode(parser));
}

// Tells the text, CDATA and verbatim handlers to write nothing. Content of a vertex list before
// its first vertex is kept; from that vertex on, whitespace and comments between vertices go,
// since the vertices are written together later.
bool ModelWelder::droppingContent() const noexcept
{
    // Inside a consumed vertex, and between the vertices of a list that is being welded.
    return skipDepth_ != 0 || (verticesDepth_ != 0 && depth_ == verticesDepth_ && vertexSeen_);
}

// Writes the '>' that startElement leaves off. It must run before anything is put inside an
// element; a tag still open at the end becomes "/>".
void ModelWelder::closeStartTag()
{
    if (!startTagOpen_)
        return;
    *out_ += '>';
    startTagOpen_ = false;
}

void ModelWelder::startElement(const char* name, const char** attributes)
{
    ++depth_;
    if (skipDepth_ != 0)
        return;
    // Counts names and values together, so two attributes give 4, and leaves out defaults supplied
    // by a DTD, which the input did not write.
    const int specified = XML_GetSpecifiedAttributeCount(parser_.get());
    if (verticesDepth_ != 0 && depth_ == verticesDepth_ + 1 && isName(name, "vertex")) {
        consumeVertex(attributes, specified);
        // Everything up to the vertex's own end tag is now ignored; endElement clears this when
        // the depth matches again.
        skipDepth_ = depth_;
        return;
    }
    closeStartTag();
    bool triangle = false;
    // Vertex indexes count from 0 within a mesh, so the welder, the remap table and the written
    // mark all start afresh here.
    if (meshDepth_ == 0 && isName(name, "mesh")) {
        meshDepth_ = depth_;
        welder_.clear();
        remap_.clear();
        written_ = 0;
    } else if (meshDepth_ != 0 && depth_ == meshDepth_ + 1 && isName(name, "vertices")) {
        verticesDepth_ = depth_;
        vertexSeen_ = false;
    } else if (meshDepth_ != 0 && depth_ == meshDepth_ + 1 && isName(name, "triangles")) {
        trianglesDepth_ = depth_;
    } else {
        triangle = trianglesDepth_ != 0 && depth_ == trianglesDepth_ + 1 && isName(name, "triangle");
    }

    std::string& out = *out_;
    out += '<';
    appendName(out, name);
    for (int i = 0; i < specified; i += 2) {
        const char* attribute = attributes[i];
        out += ' ';
        appendName(out, attribute);
        out += "=\"";
        // Only v1, v2 and v3 of a triangle directly inside the list are vertex indexes; its other
        // attributes are copied with their text unchanged.
        if (triangle && attribute[0] == 'v' && attribute[1] >= '1' && attribute[1] <= '3' && attribute[2] == '\0')
            writeTriangleIndex(attributes[i + 1]);
        else
            appendEscaped(out, attributes[i + 1], kEscapes.attribute);
        out += '"';
    }
    startTagOpen_ = true;
}

// Takes a vertex out of the stream: builds its text in element_, notes where x, y and z lie in it,
// and gives both to the welder. Nothing of the vertex is written until flushVertices().
void ModelWelder::consumeVertex(const char** attributes, int specified)
{
    // The element is serialised as it would be written; the welder compares the escaped
    // coordinate texts, which are equal exactly when the texts themselves are.
    element_.assign("<vertex");
    TextSpan coordinates[3];
    for (int i = 0; i < specified; i += 2) {
        const char* attribute = attributes[i];
        element_ += ' ';
        appendName(element_, attribute);
        element_ += "=\"";
        const std::size_t start = element_.size();
        appendEscaped(element_, attributes[i + 1], kEscapes.attribute);
        // Only one-letter names can be an axis: "y" gives 1, while "w" gives -1 and "xy" is set to
        // -1.
        const int axis = attribute[1] != '\0' ? -1 : attribute[0] - 'x';
        if (axis >= 0 && axis < 3)
            coordinates[axis] = {static_cast<std::uint32_t>(start),
                                 static_cast<std::uint32_t>(element_.size() - start)};
        element_ += '"';
    }
    element_ += "/>";
    if (!vertexSeen_)
        closeStartTag(); // the text before the first vertex is already out
    vertexSeen_ = true;
    // One entry per vertex read, repeated or not, so the position in remap_ is the input index. If
    // add() returns 0, 1, 0 for three vertices, a triangle's v3="2" is later written as "0".
    remap_.push_back(welder_.add(element_, coordinates[0], coordinates[1], coordinates[2]));
    ++verticesRead_;
}

// Replaces an input index by its welded one. Text that is not a plain decimal number, or that has
// no entry in remap_, is written back as it was.
void ModelWelder::writeTriangleIndex(const char* value)
{
    std::uint32_t index = 0;
    if (parseIndex(value, index) && index < remap_.size()) {
        char digits[16];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, remap_[index]);
        (void)error; // 16 bytes hold every 32-bit number
        out_->append(digits, end);
        return;
    }
    appendEscaped(*out_, value, kEscapes.attribute);
}

void ModelWelder::flushVertices()
{
    // written_ marks how many of the welder's vertices are already out, so a further list in the
    // same mesh adds only new ones.
    const std::string_view list = welder_.elementsFrom(written_);
    if (list.empty())
        return;
    closeStartTag();
    out_->append(list);
    verticesWritten_ += welder_.size() - written_;
    written_ = welder_.size();
}

void ModelWelder::endElement(const char* name)
{
    // With a vertex at depth 5, the end of a child at depth 6 only lowers depth_; the vertex's own
    // end then matches and clears skipDepth_. Neither writes an end tag.
    if (skipDepth_ != 0) {
        if (depth_ == skipDepth_)
            skipDepth_ = 0;
        --depth_;
        return;
    }
    // depth_ is at least 1 here, so a marker of 0, meaning "not inside", cannot match. The
    // held-back vertices must go out before the list's end tag is written below.
    if (depth_ == verticesDepth_) {
        flushVertices();
        verticesDepth_ = 0;
    } else if (depth_ == trianglesDepth_) {
        trianglesDepth_ = 0;
    } else if (depth_ == meshDepth_) {
        meshDepth_ = 0;
    }
    // A start tag still open means nothing was written inside, so "<a></a>" comes out as "<a/>".
    if (startTagOpen_) {
        *out_ += "/>";
        startTagOpen_ = false;
    } else {
        *out_ += "</";
        appendName(*out_, name);
        *out_ += '>';
    }
    --depth_;
}

} // namespace quenlo
