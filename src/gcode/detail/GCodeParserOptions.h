#pragma once
// Internal to the G-code reader: the parse with its working parameters exposed, for the public
// entry points, the tests, the fuzzer and the benchmark.

#include "gcode/GCodeDocument.h"
#include "gcode/detail/GCodeWalk.h"
#include "model/MappedFile.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vellomar::gcode {

struct ParseOptions {
    // Worker threads: 0 = one per usable CPU; 1 = tokenise and walk on the calling thread
    // alone, without workers.
    unsigned threads = 0;
    // Nominal size of the pieces the text is tokenised in; each piece ends at a line break.
    std::size_t chunkBytes = std::size_t(1) << 20;
    std::size_t segmentCapPerLayer = kSegmentCapPerLayer;
    std::size_t layerCap = kLayerCap;
};

GCodeDocument parseText(std::string_view text, double bedWidth, double bedDepth, const ParseOptions& options);
// Throws FileSystemError as GCodeParser::parse(url, ...) does.
GCodeDocument parseFile(const std::filesystem::path& path, double bedWidth, double bedDepth,
                        const ParseOptions& options);
// The parse of a mapped file. Throws GCodeParserError::unreadable when the file changed while it
// was read (MappedFile::changed).
GCodeDocument parseMapped(const MappedFile& file, double bedWidth, double bedDepth, const ParseOptions& options);

// Offsets that cut text into pieces of at least chunkBytes (the last may be shorter), each cut
// just after a byte that always ends a line: LF, VT, FF, or a CR not followed by LF. Starts with
// 0 and ends with text.size(); a single line longer than a piece stays whole.
std::vector<std::size_t> chunkBoundaries(std::string_view text, std::size_t chunkBytes);

} // namespace vellomar::gcode
