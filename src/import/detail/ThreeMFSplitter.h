#pragma once
// Internal: the pre-scan of the parallel 3MF parse. It walks a model part's XML as it is inflated,
// keeps the stack of open elements, and picks cuts: positions where an element starts inside the
// root, about every chunkBytes. Each cut carries the stack there, written as the start tags that
// reopen it and the end tags that close it, so that every chunk can be parsed on its own.
//
// The scan only needs to be right for well-formed XML: each chunk's parser checks that its chunk
// ends with exactly the stack the next chunk starts with, so a wrong guess here shows up as a
// chunk error, never as a different result. What it does not handle (a DOCTYPE, an encoding other
// than UTF-8, markup it does not know, a second root, a closing tag that does not match) it reports
// as unsupported.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::MeshLoader::detail {

struct ModelCut {
    std::size_t offset = 0; // into the text of the scan call that found it
    std::string reopen;     // "<model><resources>…": the open elements, outermost first
    std::string close;      // "…</resources></model>"
    std::size_t depth = 0;  // how many elements reopen holds
};

class ModelSplitter {
public:
    enum class Status { more, unsupported };

    explicit ModelSplitter(std::size_t chunkBytes) noexcept;

    // text: the bytes from the start of the current chunk (the first call: from the start of the
    // part) to the end of what has been inflated so far; final when that is the end of the part.
    // Scanning resumes where the previous call stopped. Appends the cuts found; the next call's text
    // must start at the last of them (or where this call's text started, when there was none).
    Status scan(std::string_view text, bool final, std::vector<ModelCut>& cuts);

private:
    enum class Step { done, incomplete, unsupported };
    Step startTag(const char* lt, const char* end, const char** next);
    Step endTag(const char* lt, const char* end, const char** next);
    Step declaration(const char* lt, const char* piEnd) const;
    ModelCut cutAt(std::size_t offset) const;

    std::size_t chunkBytes_;
    std::size_t resume_ = 0; // where scanning goes on, in the next call's text
    static constexpr std::size_t kNoDeclaration = ~std::size_t(0);
    bool atStart_ = true;                        // nothing scanned yet: the text starts the document
    std::size_t declarationAt_ = kNoDeclaration; // where an XML declaration may stand, in the text
    bool rootClosed_ = false;
    std::string names_; // the open elements' names, each followed by '\0'
    std::vector<std::size_t> nameStarts_;
};

} // namespace vellomar::MeshLoader::detail
