#include "gcode/GCodeParser.h"

#include "gcode/GCodeParallelParse.h"
#include "gcode/GCodeParserOptions.h"
#include "gcode/GCodeTokenizer.h"
#include "gcode/GCodeWalk.h"
#include "model/MappedFile.h"
#include "model/TextScan.h"

#include <array>
#include <thread>

namespace vellomar {

GCodeParserError GCodeParserError::unreadable() {
    return GCodeParserError(Kind::unreadable, "The G-code file could not be read.");
}

GCodeParserError GCodeParserError::empty() {
    return GCodeParserError(Kind::empty, "The engine produced a G-code file with no toolpaths.");
}

namespace gcode {

namespace {

unsigned resolvedThreads(unsigned threads) {
    if (threads != 0) return threads;
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

// Tokenise a batch, walk it, repeat: one thread, a working set of one small batch.
GCodeDocument parseSequential(std::string_view text, text::Encoding encoding, double bedWidth,
                              double bedDepth, std::size_t segmentCap) {
    GCodeWalk walk(bedWidth, bedDepth, segmentCap);
    std::array<LineRecord, 2048> batch;
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    while (cursor < end) {
        std::size_t count = tokenizeLines(&cursor, end, encoding, batch.data(), batch.size());
        walk.walk(batch.data(), batch.data() + count);
    }
    return walk.finish();
}

} // namespace

std::vector<std::size_t> chunkBoundaries(std::string_view text, std::size_t chunkBytes) {
    const std::size_t size = text.size();
    const char* const bytes = text.data();
    if (chunkBytes == 0) chunkBytes = 1;
    std::vector<std::size_t> boundaries{0};
    for (;;) {
        std::size_t last = boundaries.back();
        if (size - last <= chunkBytes) break;
        // Find the first byte at or after last + chunkBytes − 1 that always ends a line.
        std::size_t i = last + chunkBytes - 1;
        for (; i < size; ++i) {
            char c = bytes[i];
            if (c == '\n' || c == '\v' || c == '\f') break;
            if (c == '\r' && (i + 1 == size || bytes[i + 1] != '\n')) break;
        }
        if (i + 1 >= size) break;
        boundaries.push_back(i + 1);
    }
    boundaries.push_back(size);
    return boundaries;
}

GCodeDocument parseText(std::string_view text, double bedWidth, double bedDepth,
                        const ParseOptions& options) {
    unsigned threads = resolvedThreads(options.threads);
    if (threads <= 1 || text.size() <= options.chunkBytes) {
        text::Encoding encoding = text::detectEncoding(text);
        return parseSequential(text, encoding, bedWidth, bedDepth, options.segmentCapPerLayer);
    }
    std::vector<std::size_t> boundaries = chunkBoundaries(text, options.chunkBytes);
    return parseInParallel(text, boundaries, threads, bedWidth, bedDepth, options.segmentCapPerLayer);
}

GCodeDocument parseFile(const std::filesystem::path& path, double bedWidth, double bedDepth,
                        const ParseOptions& options) {
    MappedFile file(path);
    file.adviseWillNeed();
    return parseText(file.view(), bedWidth, bedDepth, options);
}

} // namespace gcode

namespace GCodeParser {

GCodeDocument parse(const std::filesystem::path& url, double bedWidth, double bedDepth) {
    return gcode::parseFile(url, bedWidth, bedDepth, gcode::ParseOptions{});
}

GCodeDocument parse(std::string_view text, double bedWidth, double bedDepth) {
    gcode::ParseOptions options;
    options.threads = 1;
    return gcode::parseText(text, bedWidth, bedDepth, options);
}

} // namespace GCodeParser

} // namespace vellomar
