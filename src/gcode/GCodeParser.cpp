#include "gcode/GCodeParser.h"

#include "gcode/detail/GCodeParallelParse.h"
#include "gcode/detail/GCodeParserOptions.h"
#include "gcode/detail/GCodeTokenizer.h"
#include "gcode/detail/GCodeWalk.h"
#include "model/MappedFile.h"
#include "model/TextScan.h"
#include "model/UsableCpus.h"

#include <array>
#include <cstdint>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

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

// Tokenise a batch, walk it, repeat: one thread, a working set of one small batch.
// The encoding is settled on the way: the lines are read as ASCII until the first byte above 0x7F,
// and only then is the rest of the text checked, so that an ASCII file is read once, not twice.
GCodeDocument parseSequential(std::string_view text, double bedWidth, double bedDepth, const ParseOptions& options)
{
    GCodeWalk walk(bedWidth, bedDepth, options.segmentCapPerLayer, options.layerCap);
    std::array<LineRecord, 2048> batch;
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    bool highByte = false;
    while (cursor < end && !highByte) {
        std::size_t count = tokenizeAsciiLines(&cursor, end, batch.data(), batch.size(), highByte);
        walk.walk(batch.data(), batch.data() + count);
    }
    if (cursor < end) {
        // All before the cursor is ASCII, so the rest alone decides whether the text is UTF-8.
        const text::Encoding encoding =
            text::detectEncoding(std::string_view(cursor, static_cast<std::size_t>(end - cursor)));
        while (cursor < end) {
            std::size_t count = tokenizeLines(&cursor, end, encoding, batch.data(), batch.size());
            walk.walk(batch.data(), batch.data() + count);
        }
    }
    return walk.finish();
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
    unsigned threads = resolvedThreads(options.threads);
    if (threads <= 1 || text.size() <= options.chunkBytes) {
        return parseSequential(text, bedWidth, bedDepth, options);
    }
    std::vector<std::size_t> boundaries = chunkBoundaries(text, options.chunkBytes);
    return parseInParallel(text, boundaries, threads, bedWidth, bedDepth, options.segmentCapPerLayer, options.layerCap);
}

GCodeDocument parseMapped(const MappedFile& file, double bedWidth, double bedDepth, const ParseOptions& options)
{
    file.adviseWillNeed();
    const std::string_view text = file.view();
#if defined(MADV_POPULATE_READ)
    // Read by one thread, the mapping is entered into the page tables in one call rather than by a
    // page fault every few pages. (Many threads share the faults out; no need there.) The call is
    // only advice: on a kernel without it nothing changes.
    if (resolvedThreads(options.threads) <= 1 || text.size() <= options.chunkBytes) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        const std::uintptr_t aligned = begin & ~(page - 1);
        if (!text.empty())
            madvise(reinterpret_cast<void*>(aligned), text.size() + (begin - aligned), MADV_POPULATE_READ);
    }
#endif
    GCodeDocument document = parseText(text, bedWidth, bedDepth, options);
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
