#pragma once
// Feeds an XML document to an expat parser piece by piece with the work kept linear in the bytes.
//
// Expat 2.5 (Debian 12's) keeps a token that a piece leaves unfinished (a comment, a start tag with
// its attributes, a processing instruction) and scans it again from its start with every later
// piece, so one long token fed a megabyte at a time costs time quadratic in its length: a 128 MiB
// comment takes seconds, a few GiB take hours. (Expat 2.6 defers such re-scans itself;
// XML_SetReparseDeferralEnabled is not in 2.5.) XmlFeed holds pieces back while a token is open
// until they add up to as much as the token already holds, so no byte is scanned more than a few
// times, and it refuses a single token longer than a cap, which bounds the memory expat and the
// held pieces take.

#include <cstddef>
#include <cstdint>
#include <string>

struct XML_ParserStruct; // expat's parser

namespace vellomar {

// The longest single token (markup from its '<' to its '>') an XmlFeed accepts by default.
inline constexpr std::size_t kDefaultMaxXmlTokenBytes = std::size_t(64) << 20;

class XmlFeed {
public:
    enum class Status : std::uint8_t {
        ok,
        xmlError,     // expat rejected the document: XML_GetErrorCode tells why
        tokenTooLong, // one token is longer than the cap
    };

    // The parser stays the caller's; the feed only calls XML_Parse on it. maxTokenBytes ≥ 1.
    explicit XmlFeed(XML_ParserStruct* parser, std::size_t maxTokenBytes = kDefaultMaxXmlTokenBytes);

    // Hands over the next piece; `final` marks the end of the document (the piece may be empty).
    // Once the status is not `ok` it stays so, and nothing more reaches the parser.
    Status feed(const char* data, std::size_t size, bool final);

    Status status() const noexcept { return status_; }
    // Bytes the parser has been given so far.
    std::uint64_t bytesParsed() const noexcept { return parsed_; }

private:
    Status parse(const char* data, std::size_t size, bool final);

    XML_ParserStruct* parser_;
    std::size_t maxTokenBytes_;
    std::uint64_t parsed_ = 0;
    std::uint64_t openToken_ = 0; // bytes of the token the parser holds unfinished
    std::string held_;            // pieces not yet handed over
    Status status_ = Status::ok;
};

} // namespace vellomar
