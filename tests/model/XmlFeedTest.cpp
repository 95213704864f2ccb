#include "model/XmlFeed.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vellomar;

namespace {

// Everything expat reports, written down in one text, so that two parses compare as strings.
struct Recorder {
    std::string events;
    static void start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        std::string& out = static_cast<Recorder*>(self)->events;
        out.push_back('<');
        out.append(name);
        for (const XML_Char** a = attributes; *a; a += 2) {
            out.push_back(' ');
            out.append(a[0]);
            out.push_back('=');
            out.append(a[1]);
        }
        out.push_back('>');
    }
    static void end(void* self, const XML_Char* name)
    {
        static_cast<Recorder*>(self)->events += "</" + std::string(name) + ">";
    }
    static void text(void* self, const XML_Char* text, int length)
    {
        static_cast<Recorder*>(self)->events.append(text, static_cast<std::size_t>(length));
    }
    static void comment(void* self, const XML_Char* text)
    {
        static_cast<Recorder*>(self)->events += "[comment " + std::to_string(std::string(text).size()) + "]";
    }
};

struct Parser {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser{XML_ParserCreate(nullptr), &XML_ParserFree};
    Recorder recorder;
    Parser()
    {
        XML_SetUserData(parser.get(), &recorder);
        XML_SetElementHandler(parser.get(), &Recorder::start, &Recorder::end);
        XML_SetCharacterDataHandler(parser.get(), &Recorder::text);
        XML_SetCommentHandler(parser.get(), &Recorder::comment);
    }
};

struct Outcome {
    XmlFeed::Status status;
    std::string events;
    std::size_t handOvers = 0; // feeds after which the parser had been given more bytes
};

Outcome feedInPieces(const std::string& document, std::size_t piece, std::size_t maxToken = kDefaultMaxXmlTokenBytes)
{
    Parser parser;
    XmlFeed feed(parser.parser.get(), maxToken);
    Outcome outcome{XmlFeed::Status::ok, "", 0};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(piece, document.size() - at);
        const std::uint64_t before = feed.bytesParsed();
        outcome.status = feed.feed(document.data() + at, n, at + n == document.size());
        outcome.handOvers += feed.bytesParsed() != before;
        at += n;
    } while (at < document.size() && outcome.status == XmlFeed::Status::ok);
    outcome.events = parser.recorder.events;
    return outcome;
}

std::string longTokens(std::size_t length)
{
    return "<?xml version=\"1.0\"?><!--" + std::string(length, 'c') + "--><model><a x=\"" + std::string(length, '1') +
           "\" y=\"2\">text &amp; more</a><?pi " + std::string(length, 'p') + "?><b/></model><!-- after -->";
}

} // namespace

TEST(XmlFeed, AnySplitGivesTheEventsOfOnePiece)
{
    const std::string document = longTokens(3000);
    const Outcome whole = feedInPieces(document, document.size());
    ASSERT_EQ(whole.status, XmlFeed::Status::ok);
    EXPECT_NE(whole.events.find("<a x=" + std::string(3000, '1') + " y=2>text & more</a>"), std::string::npos);
    for (std::size_t piece : {1u, 2u, 7u, 64u, 1000u, 2999u, 3001u}) {
        const Outcome split = feedInPieces(document, piece);
        EXPECT_EQ(split.status, XmlFeed::Status::ok) << piece;
        EXPECT_EQ(split.events, whole.events) << piece;
    }
}

TEST(XmlFeed, ALongTokenIsHandedOverInGrowingPieces)
{
    // Fed 16 bytes at a time, a 1 MiB comment would reach expat 65536 times, each time scanned
    // again from its start. Held back until the pieces match what the token holds, it reaches
    // expat a few times per doubling of its length.
    const std::string document = "<model><!--" + std::string(std::size_t(1) << 20, 'c') + "--></model>";
    const Outcome outcome = feedInPieces(document, 16);
    EXPECT_EQ(outcome.status, XmlFeed::Status::ok);
    EXPECT_EQ(outcome.events, "<model>[comment 1048576]</model>");
    EXPECT_LE(outcome.handOvers, 48u);
    EXPECT_GE(outcome.handOvers, 3u);
}

TEST(XmlFeed, ATokenPastTheCapStopsTheFeed)
{
    // The longest token of longTokens(n) is the start tag of <a>: n + 14 bytes.
    for (std::size_t piece : {1u, 5u, 100u, 4110u, 100000u}) {
        EXPECT_EQ(feedInPieces(longTokens(4096), piece, 4109).status, XmlFeed::Status::tokenTooLong) << piece;
        EXPECT_EQ(feedInPieces(longTokens(4096), piece, 4110).status, XmlFeed::Status::ok) << piece;
    }
    // Broken XML is expat's to report, and nothing is parsed after it.
    EXPECT_EQ(feedInPieces("<a><b></a>" + std::string(100, ' '), 3).status, XmlFeed::Status::xmlError);
}
