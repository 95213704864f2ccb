#include "gcode/GCodeParser.h"

#include "gcode/detail/GCodeParallelParse.h"
#include "gcode/detail/GCodeParserOptions.h"
#include "gcode/detail/GCodeTokenizer.h"
#include "gcode/detail/GCodeWalk.h"
#include "model/MappedFile.h"
#include "model/TextScan.h"
#include "model/UsableCpus.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>

namespace vellomar {

GCodeParserError GCodeParserError::unreadable()
{
    return GCodeParserError(Kind::unreadable, "The G-code file could not be read.");
}

GCodeParserError GCodeParserError::empty()
{
    return GCodeParserError(Kind::empty, "The engine produced a G-code file with no toolpaths.");
}

namespace gcode {

namespace {

unsigned resolvedThreads(unsigned threads) { return threadsFor(threads); }

// How far ahead of a one-thread walk the pages of a mapped file are loaded, and how much of what
// lies behind it is dropped at a time.
constexpr std::size_t kPageWindow = std::size_t(8) << 20;

// The pages of a mapped file around the cursor of a one-thread walk: a window ahead is entered into
// the page tables in one call, rather than by a page fault every few pages, and what the walk has
// passed is dropped, so the mapping's share of the memory stays about two windows. Does nothing
// without a file.
class SequentialPages {
public:
    SequentialPages(const MappedFile* file, std::string_view text)
        : file_(file)
        , begin_(text.data())
        , size_(text.size())
    {
        reached(begin_);
    }
    ~SequentialPages()
    {
        if (file_)
            file_->dropPages(dropped_, size_ - dropped_);
    }
    SequentialPages(const SequentialPages&) = delete;
    SequentialPages& operator=(const SequentialPages&) = delete;

    void reached(const char* cursor)
    {
        if (!file_)
            return;
        const auto at = static_cast<std::size_t>(cursor - begin_);
        if (loaded_ < size_ && at + kPageWindow / 2 >= loaded_) {
            const std::size_t from = std::max(loaded_, at);
            file_->loadPages(from, kPageWindow);
            loaded_ = from + kPageWindow;
        }
        if (at >= dropped_ + kPageWindow) {
            file_->dropPages(dropped_, at - dropped_);
            dropped_ = at;
        }
    }

private:
    const MappedFile* file_;
    const char* begin_;
    std::size_t size_;
    std::size_t loaded_ = 0;
    std::size_t dropped_ = 0;
};

// Tokenise a batch, walk it, repeat: one thread, a working set of one small batch.
// The encoding is settled on the way: the lines are read as ASCII until the first byte above 0x7F,
// and only then is the rest of the text checked, so that an ASCII file is read once, not twice.
GCodeDocument parseSequential(std::string_view text, double bedWidth, double bedDepth, const ParseOptions& options,
                              const MappedFile* pages)
{
    GCodeWalk walk(bedWidth, bedDepth, options.segmentCapPerLayer, options.layerCap);
    SequentialPages window(pages, text);
    std::array<LineRecord, 2048> batch;
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    bool highByte = false;
    while (cursor < end && !highByte) {
        std::size_t count = tokenizeAsciiLines(&cursor, end, batch.data(), batch.size(), highByte);
        walk.walk(batch.data(), batch.data() + count);
        window.reached(cursor);
    }
    if (cursor < end) {
        // All before the cursor is ASCII, so the rest alone decides whether the text is UTF-8.
        const text::Encoding encoding =
            text::detectEncoding(std::string_view(cursor, static_cast<std::size_t>(end - cursor)));
        while (cursor < end) {
            std::size_t count = tokenizeLines(&cursor, end, encoding, batch.data(), batch.size());
            walk.walk(batch.data(), batch.data() + count);
            window.reached(cursor);
        }
    }
    return walk.finish();
}

// parseText, dropping the pages of `pages` (the mapping `text` is, or none) as the walk passes them.
GCodeDocument parse(std::string_view text, double bedWidth, double bedDepth, const ParseOptions& options,
                    const MappedFile* pages)
{
    unsigned threads = resolvedThreads(options.threads);
    if (threads <= 1 || text.size() <= options.chunkBytes)
        return parseSequential(text, bedWidth, bedDepth, options, pages);
    std::vector<std::size_t> boundaries = chunkBoundaries(text, options.chunkBytes);
    // Finding the cuts touched a page every piece, and the kernel maps whole folios of the page
    // cache around each: let them go until the tokenisers come.
    if (pages)
        pages->dropPages(0, text.size());
    return parseInParallel(text, boundaries, threads, bedWidth, bedDepth, options.segmentCapPerLayer, options.layerCap,
                           pages);
}

} // namespace

std::vector<std::size_t> chunkBoundaries(std::string_view text, std::size_t chunkBytes)
{
    const std::size_t size = text.size();
    const char* const bytes = text.data();
    if (chunkBytes == 0)
        chunkBytes = 1;
    std::vector<std::size_t> boundaries{0};
    for (;;) {
        std::size_t last = boundaries.back();
        if (size - last <= chunkBytes)
            break;
        // Find the first byte at or after last + chunkBytes − 1 that always ends a line.
        std::size_t i = last + chunkBytes - 1;
        for (; i < size; ++i) {
            char c = bytes[i];
            if (c == '\n' || c == '\v' || c == '\f')
                break;
            if (c == '\r' && (i + 1 == size || bytes[i + 1] != '\n'))
                break;
        }
        if (i + 1 >= size)
            break;
        boundaries.push_back(i + 1);
    }
    boundaries.push_back(size);
    return boundaries;
}

GCodeDocument parseText(std::string_view text, double bedWidth, double bedDepth, const ParseOptions& options)
{
    return parse(text, bedWidth, bedDepth, options, nullptr);
}

GCodeDocument parseMapped(const MappedFile& file, double bedWidth, double bedDepth, const ParseOptions& options)
{
    file.adviseWillNeed();
    // Each stretch of the mapping is read once, into records that hold no pointer into it, so its
    // pages are dropped behind the reader: the peak is the document and a bounded window, not the
    // document and the whole file.
    GCodeDocument document = parse(file.view(), bedWidth, bedDepth, options, &file);
    // A file that shrank while it was read ends in zeros here: what was read is not the file.
    if (file.changed())
        throw GCodeParserError::unreadable();
    return document;
}

GCodeDocument parseFile(const std::filesystem::path& path, double bedWidth, double bedDepth,
                        const ParseOptions& options)
{
    MappedFile file(path);
    return parseMapped(file, bedWidth, bedDepth, options);
}

} // namespace gcode

namespace GCodeParser {

GCodeDocument parse(const std::filesystem::path& url, double bedWidth, double bedDepth)
{
    return gcode::parseFile(url, bedWidth, bedDepth, gcode::ParseOptions{});
}

GCodeDocument parse(std::string_view text, double bedWidth, double bedDepth)
{
    gcode::ParseOptions options;
    options.threads = 1;
    return gcode::parseText(text, bedWidth, bedDepth, options);
}

} // namespace GCodeParser

} // namespace vellomar
