/*
 * Finds the offsets where XML text that arrives window by window can be cut into chunks, without
 * fully parsing it. scan jumps from one '<' to the next, classifies what starts there, and lets
 * startTag and endTag keep a stack of the open elements. When a start tag lies far enough past the
 * last cut, cutAt turns that stack into the tags that close one chunk and reopen the next. One
 * splitter must see the windows in order, and each text after a cut must begin at the last cut,
 * since the resume position is counted from there.
 */
#include "import/detail/ThreeMFSplitter.h"

#include <cstring>

namespace vellomar::MeshLoader::detail {

namespace {

inline bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte of an element name: an ASCII letter, '_', ':' or the lead byte of a multi-byte
// UTF-8 character. Anything else after '<' is not XML that this scan cuts.
inline bool isNameStart(char c) noexcept
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and fail the last
    // test.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

// Where the three-byte terminator ("-->", "]]>", "?>" padded) ends, searching from `from`, or null.
const char* findAfter(const char* from, const char* end, const char* terminator, std::size_t length) noexcept
{
    const char last = terminator[length - 1];
    // Starting length - 1 bytes in keeps the whole terminator at or after `from`. For "<!-->" the
    // search begins past that '>', so the opening dashes are not taken for the closing ones.
    for (const char* p = from + (length - 1); p < end;) {
        const void* hit = std::memchr(p, last, static_cast<std::size_t>(end - p));
        if (!hit)
            return nullptr;
        p = static_cast<const char*>(hit);
        if (std::memcmp(p - (length - 1), terminator, length - 1) == 0)
            return p + 1;
        ++p;
    }
    return nullptr;
}

bool startsWith(const char* p, const char* end, std::string_view prefix) noexcept
{
    const std::size_t available = static_cast<std::size_t>(end - p);
    return available >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// True when the available bytes could still become `prefix`.
bool mayBecome(const char* p, const char* end, std::string_view prefix) noexcept
{
    const std::size_t available = static_cast<std::size_t>(end - p);
    // Only a strictly shorter text qualifies: "<!-" may still become "<!--", while "<!D" already
    // differs.
    return available < prefix.size() && std::memcmp(p, prefix.data(), available) == 0;
}

} // namespace

ModelSplitter::ModelSplitter(std::size_t chunkBytes) noexcept
    : chunkBytes_(chunkBytes == 0 ? 1 : chunkBytes)
{
}

// Reads the open-element stack outermost first for `reopen` and innermost first for `close`. With
// model and mesh open, that gives "<model><mesh>", "</mesh></model>" and depth 2. The reopened
// tags carry no attributes.
ModelCut ModelSplitter::cutAt(std::size_t offset) const
{
    ModelCut cut;
    cut.offset = offset;
    cut.depth = nameStarts_.size();
    for (std::size_t i = 0; i < nameStarts_.size(); ++i) {
        const char* name = names_.data() + nameStarts_[i];
        cut.reopen += '<';
        cut.reopen += name;
        cut.reopen += '>';
    }
    for (std::size_t i = nameStarts_.size(); i-- > 0;) {
        const char* name = names_.data() + nameStarts_[i];
        cut.close += "</";
        cut.close += name;
        cut.close += '>';
    }
    return cut;
}

// The XML declaration at the very start: only UTF-8 (said or implied) is read in parallel, since
// the chunks after the first are parsed without it.
ModelSplitter::Step ModelSplitter::declaration(const char* lt, const char* piEnd) const
{
    static constexpr std::string_view kEncoding = "encoding";
    const std::string_view pi(lt, static_cast<std::size_t>(piEnd - lt));
    const std::size_t at = pi.find(kEncoding);
    if (at == std::string_view::npos)
        return Step::done;
    std::size_t i = at + kEncoding.size();
    while (i < pi.size() && isSpace(pi[i]))
        ++i;
    if (i >= pi.size() || pi[i] != '=')
        return Step::unsupported;
    ++i;
    while (i < pi.size() && isSpace(pi[i]))
        ++i;
    if (i >= pi.size() || (pi[i] != '"' && pi[i] != '\''))
        return Step::unsupported;
    const char quote = pi[i++];
    static constexpr char kUtf8[] = "utf-8";
    std::size_t k = 0;
    for (; i < pi.size() && pi[i] != quote; ++i, ++k) {
        char c = pi[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        // k counts the matched characters, so "UTF-8" ends with k at 5 and passes. "utf-16" fails
        // at k = 4, and a shorter value such as "utf" is turned down by the length test after the
        // loop.
        if (k >= sizeof kUtf8 - 1 || c != kUtf8[k])
            return Step::unsupported;
    }
    return k == sizeof kUtf8 - 1 && i < pi.size() ? Step::done : Step::unsupported;
}

// Changes the stack only once the closing '>' has been found. An incomplete tag is read again from
// its '<' on the next call, and pushing its name earlier would push it twice.
ModelSplitter::Step ModelSplitter::startTag(const char* lt, const char* end, const char** next)
{
    const char* p = lt + 1;
    while (p < end && !isSpace(*p) && *p != '/' && *p != '>')
        ++p;
    const char* nameEnd = p;
    // To the '>' that ends the tag; quoted attribute values may hold '>' themselves.
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '>')
            break;
        if (c == '"' || c == '\'') {
            const void* closing = std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1));
            if (!closing)
                return Step::incomplete;
            p = static_cast<const char*>(closing);
        }
    }
    if (p >= end)
        return Step::incomplete;
    if (nameStarts_.empty() && rootClosed_)
        return Step::unsupported; // a second root
    // A self-closing tag leaves nothing open, so only other tags go on the stack. The terminating
    // zero lets cutAt append the name as a C string.
    if (p[-1] != '/') {
        nameStarts_.push_back(names_.size());
        names_.append(lt + 1, nameEnd);
        names_.push_back('\0');
    } else if (nameStarts_.empty()) {
        rootClosed_ = true; // an empty root
    }
    *next = p + 1;
    return Step::done;
}

// Pops the innermost element if its name matches byte for byte; a mismatch or an empty stack ends
// the scan as unsupported. As in startTag, nothing changes while the tag is incomplete.
ModelSplitter::Step ModelSplitter::endTag(const char* lt, const char* end, const char** next)
{
    const void* gt = std::memchr(lt + 2, '>', static_cast<std::size_t>(end - lt - 2));
    if (!gt)
        return Step::incomplete;
    const char* close = static_cast<const char*>(gt);
    const char* nameEnd = lt + 2;
    while (nameEnd < close && !isSpace(*nameEnd))
        ++nameEnd;
    if (nameStarts_.empty())
        return Step::unsupported;
    const std::size_t top = nameStarts_.back();
    // The top name runs to the end of names_, less its zero. With "model" and "mesh" stored,
    // names_ holds 11 bytes and top is 6, so the length is 11 - 1 - 6 = 4.
    const std::size_t length = names_.size() - 1 - top;
    if (length != static_cast<std::size_t>(nameEnd - (lt + 2)) || std::memcmp(names_.data() + top, lt + 2, length) != 0)
        return Step::unsupported;
    names_.resize(top);
    nameStarts_.pop_back();
    if (nameStarts_.empty())
        rootClosed_ = true;
    *next = close + 1;
    return Step::done;
}

ModelSplitter::Status ModelSplitter::scan(std::string_view text, bool final, std::vector<ModelCut>& cuts)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (atStart_) {
        if (text.size() < 2 && !final)
            return Status::more;
        atStart_ = false;
        // Missing bytes count as zero, so a final text shorter than two bytes is unsupported.
        const auto b0 = static_cast<unsigned char>(text.size() > 0 ? text[0] : 0);
        const auto b1 = static_cast<unsigned char>(text.size() > 1 ? text[1] : 0);
        if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0)
            return Status::unsupported; // UTF-16 or UTF-32
        declarationAt_ = startsWith(begin, end, "\xEF\xBB\xBF") ? 3 : 0;
    }
    // Until the first cut, every call's text starts where the document does.
    const char* const declarationStart = declarationAt_ == kNoDeclaration ? nullptr : begin + declarationAt_;
    std::size_t chunkStart = 0;
    const char* p = begin + resume_;
    Step step = Step::done;
    while (p < end) {
        const void* found = std::memchr(p, '<', static_cast<std::size_t>(end - p));
        if (!found) {
            p = end;
            break;
        }
        const char* lt = static_cast<const char*>(found);
        // The byte after '<' decides the kind of markup, so a '<' at the very end waits for the
        // next window.
        if (lt + 1 >= end) {
            p = lt;
            step = Step::incomplete;
            break;
        }
        const char* next = nullptr;
        const char c = lt[1];
        if (c == '/') {
            step = endTag(lt, end, &next);
        } else if (c == '?') {
            next = findAfter(lt + 2, end, "?>", 2);
            step = next ? Step::done : Step::incomplete;
            // The space after "<?xml" tells the declaration from other instructions whose names
            // merely begin that way, such as "<?xml-stylesheet".
            if (next && lt == declarationStart && startsWith(lt, next, "<?xml") && lt + 5 < next && isSpace(lt[5]))
                step = declaration(lt, next);
        } else if (c == '!') {
            if (startsWith(lt, end, "<!--")) {
                next = findAfter(lt + 4, end, "-->", 3);
                step = next ? Step::done : Step::incomplete;
            } else if (startsWith(lt, end, "<![CDATA[")) {
                next = findAfter(lt + 9, end, "]]>", 3);
                step = next ? Step::done : Step::incomplete;
            } else if (mayBecome(lt, end, "<!--") || mayBecome(lt, end, "<![CDATA[")) {
                step = Step::incomplete;
            } else {
                step = Step::unsupported; // a DOCTYPE, or markup that is not XML
            }
        } else if (isNameStart(c)) {
            const std::size_t offset = static_cast<std::size_t>(lt - begin);
            // An empty stack means the root has not opened, so the prolog and the root's start tag
            // stay in the first chunk. The cut comes before startTag pushes this element, which
            // therefore belongs to the new chunk. If its tag is incomplete, the next call meets it
            // at distance 0, and as chunkBytes_ is at least 1 it is not cut again.
            if (!nameStarts_.empty() && offset - chunkStart >= chunkBytes_) {
                cuts.push_back(cutAt(offset));
                chunkStart = offset;
                declarationAt_ = kNoDeclaration;
            }
            step = startTag(lt, end, &next);
        } else {
            step = Step::unsupported;
        }
        if (step != Step::done) {
            p = lt;
            break;
        }
        p = next;
    }
    if (step == Step::unsupported || (step == Step::incomplete && final))
        return Status::unsupported;
    // The next text begins at the last cut, so the position is made relative to it. With a cut at
    // 900 and an unfinished tag at 980, scanning resumes at byte 80 of the next text.
    resume_ = static_cast<std::size_t>(p - begin) - chunkStart;
    return Status::more;
}

} // namespace vellomar::MeshLoader::detail
