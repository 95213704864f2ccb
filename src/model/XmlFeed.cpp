#include "model/XmlFeed.h"

#include <expat.h>

#include <algorithm>
#include <climits>

namespace vellomar {

XmlFeed::XmlFeed(XML_ParserStruct* parser, std::size_t maxTokenBytes)
    : parser_(parser)
    , maxTokenBytes_(std::max<std::size_t>(maxTokenBytes, 1))
{
}

XmlFeed::Status XmlFeed::feed(const char* data, std::size_t size, bool final)
{
    while (status_ == Status::ok) {
        // At most `limit` bytes go to the parser at once, so that a token it completes in one call
        // is no longer than the cap; and while a token is open, nothing goes before `wanted` bytes
        // are there, so that scanning the token again costs no more than the bytes that follow it.
        // (Once the token holds more than half the cap, the next call either ends it or takes it
        // past the cap.)
        const std::uint64_t limit = maxTokenBytes_ - openToken_;
        const std::uint64_t wanted = std::min(openToken_, limit);
        if (held_.empty()) {
            if (size < wanted && !final) {
                held_.assign(data, size);
                return status_;
            }
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
            parse(data, part, final && part == size);
            data += part;
            size -= part;
        } else {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - held_.size()));
            held_.append(data, part);
            data += part;
            size -= part;
            if (held_.size() < wanted && !final)
                return status_;
            parse(held_.data(), held_.size(), final && size == 0);
            held_.clear(); // keeps its room for the next long token
        }
        if (size == 0)
            break;
    }
    return status_;
}

XmlFeed::Status XmlFeed::parse(const char* data, std::size_t size, bool final)
{
    // XML_Parse takes an int length.
    constexpr std::size_t kMaxCall = std::size_t(INT_MAX) / 2;
    do {
        const std::size_t part = std::min(size, kMaxCall);
        const bool last = final && part == size;
        if (XML_Parse(parser_, data, static_cast<int>(part), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            status_ = Status::xmlError;
            return status_;
        }
        parsed_ += part;
        data += part;
        size -= part;
    } while (size > 0);
    // After a call that returns, the parser's current position is the start of what it could not
    // finish yet: the open token.
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    openToken_ = at >= 0 && static_cast<std::uint64_t>(at) <= parsed_ ? parsed_ - static_cast<std::uint64_t>(at) : 0;
    // A token as long as the cap and still open is longer than the cap.
    if (openToken_ >= maxTokenBytes_)
        status_ = Status::tokenTooLong;
    return status_;
}

} // namespace vellomar
