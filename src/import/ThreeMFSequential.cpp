// The sequential parse of a 3MF model part (the reference), and the choice between it and the
// parallel parse.

#include "import/MeshLoaderError.h"
#include "import/detail/Parallel.h"
#include "import/detail/ThreeMFDelegate.h"
#include "import/detail/ThreeMFModel.h"
#include "model/ReadAhead.h"
#include "model/XmlFeed.h"

#include <expat.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace vellomar::MeshLoader::detail {

namespace {

const char* const kCannotUnpack = "could not unpack the 3MF archive";
const char* const kInvalidXML = "invalid 3MF model XML";

constexpr std::size_t kSliceBytes = std::size_t(1) << 20;
constexpr std::size_t kSlices = 4;

struct ParserFreer {
    void operator()(XML_ParserStruct* parser) const noexcept { XML_ParserFree(parser); }
};

// The XML side: expat with the delegate behind its start-element handler, fed through XmlFeed so
// that one long token costs linear time.
class ModelParser {
public:
    ModelParser(std::uint64_t maxVertices, std::size_t maxTokenBytes, const ModelBudget& budget, BudgetUsed used)
        : delegate_(maxVertices, budget, used)
        , parser_(XML_ParserCreate(nullptr))
        , feed_(parser_.get(), maxTokenBytes)
    {
        if (!parser_)
            return;
        XML_SetUserData(parser_.get(), this);
        XML_SetStartElementHandler(parser_.get(), &ModelParser::onStart);
    }
    bool created() const noexcept { return parser_ != nullptr; }
    bool failed() const noexcept { return feed_.status() != XmlFeed::Status::ok; }
    // A failure that no later byte can change into "could not unpack the 3MF archive": reading
    // the rest of the part would only cost time.
    bool finished() const noexcept
    {
        return feed_.status() == XmlFeed::Status::tokenTooLong || delegate_.builder.overBudget().has_value();
    }

    void feed(const char* data, std::size_t size, bool final)
    {
        feed_.feed(data, size, final);
        if (outOfMemory_)
            throw std::bad_alloc();
    }

    // The reason for a failed parse: the parser's own message where it has one.
    std::string failureReason() const
    {
        if (delegate_.builder.tooManyVertices() || feed_.status() == XmlFeed::Status::tokenTooLong)
            return kInvalidXML;
        XML_Error code = XML_GetErrorCode(parser_.get());
        const XML_LChar* message = code == XML_ERROR_NONE ? nullptr : XML_ErrorString(code);
        return message && *message ? std::string(message) : std::string(kInvalidXML);
    }

    ThreeMFDelegate& delegate() noexcept { return delegate_; }

private:
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* parser = static_cast<ModelParser*>(self);
        // No exception may unwind through expat: running out of memory stops the parse, and feed()
        // throws it once expat has returned.
        try {
            if (!parser->delegate_.startElement(name, attributes))
                XML_StopParser(parser->parser_.get(), XML_FALSE);
        } catch (const std::bad_alloc&) {
            parser->outOfMemory_ = true;
            XML_StopParser(parser->parser_.get(), XML_FALSE);
        }
    }

    ThreeMFDelegate delegate_;
    std::unique_ptr<XML_ParserStruct, ParserFreer> parser_;
    XmlFeed feed_;
    bool outOfMemory_ = false;
};

// Inflates and parses on the calling thread. Returns false when inflating failed. After a parse
// failure the rest of the entry is still inflated, so that a damaged archive is reported as such,
// unless the parse has finished for good.
bool streamOnOneThread(ModelSource& source, ModelParser& parser)
{
    std::unique_ptr<char[]> buffer(new char[kSliceBytes]);
    while (!parser.finished()) {
        std::int64_t n = source.read(buffer.get(), kSliceBytes);
        if (n < 0)
            return false;
        parser.feed(buffer.get(), static_cast<std::size_t>(n), n == 0);
        if (n == 0)
            break;
    }
    return true;
}

// The same with inflating on a second thread, a few slices ahead of the parser. Returns nothing,
// having read nothing, when no thread can be started.
std::optional<bool> streamOnTwoThreads(ModelSource& source, ModelParser& parser)
{
    std::optional<ReadAhead> ahead;
    try {
        // One read a slice, as on one thread: the end, or a failure, comes as an empty slice.
        ahead.emplace([&source](char* into, std::size_t size) { return source.read(into, size); },
                      ReadAhead::Shape{.pieceBytes = kSliceBytes, .pieces = kSlices, .fillPieces = false});
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // A std::bad_alloc from the parser leaves through here; the reader's destructor stops its thread.
    while (const std::optional<ReadAhead::Piece> slice = ahead->next()) {
        if (slice->failed)
            return false;
        if (slice->last)
            break;
        parser.feed(slice->data, slice->size, false);
        ahead->release(slice->slot);
        if (parser.finished())
            return true;
    }
    parser.feed(nullptr, 0, true);
    return true;
}

} // namespace

ModelContent parseModelSequentially(ModelSource& source, const Tuning& tuning, BudgetUsed used)
{
    ModelParser parser(tuning.maxVertices, tuning.maxTokenBytes, tuning.budget, used);
    if (!parser.created())
        throw MeshLoaderError::malformed(kInvalidXML);
    std::optional<bool> inflated;
    if (threadCount(tuning.threads) > 1)
        inflated = streamOnTwoThreads(source, parser);
    if (!inflated)
        inflated = streamOnOneThread(source, parser);
    if (parser.delegate().builder.overBudget())
        throw *parser.delegate().builder.overBudget();
    if (!*inflated)
        throw MeshLoaderError::malformed(kCannotUnpack);
    if (parser.failed())
        throw MeshLoaderError::malformed(parser.failureReason());
    return parser.delegate().builder.finish();
}

ModelContent parseModel(const ModelSourceOpener& open, const Tuning& tuning, BudgetUsed used)
{
    const unsigned threads = threadCount(tuning.threads);
    if (threads > 1) {
        // The inflating thread and the pre-scan on this one are light next to expat, so the
        // parsers get nearly every thread (and all of them on two).
        const unsigned workers = threads > 2 ? threads - 1 : threads;
        std::unique_ptr<ModelSource> source = open();
        ParallelParse attempt = parseModelInParallel(*source, tuning, workers, used);
        if (attempt.outcome == ParallelOutcome::parsed)
            return std::move(attempt.content);
        if (attempt.outcome == ParallelOutcome::tooLarge)
            throw *attempt.error;
        // Even a damaged part goes through the sequential parse: a limit it meets before the
        // damage decides the outcome, and the parallel parse may not have merged that far.
    }
    std::unique_ptr<ModelSource> source = open();
    return parseModelSequentially(*source, tuning, used);
}

} // namespace vellomar::MeshLoader::detail
