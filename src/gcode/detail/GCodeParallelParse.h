#pragma once
// Internal to the G-code reader: the parse on several threads. The text is cut into pieces at line
// breaks, and its encoding found piece by piece. Worker threads tokenise the pieces and walk each
// one from the machine state at its start; the calling thread finds those states in file order
// (from a summary of each piece, or its records where the summary cannot decide) and joins the
// piece walks into layers, which workers copy out at their exact size. The document is exactly
// the sequential parse's. At most a fixed window of pieces is held at a time, which bounds the
// working set whatever the file's size.

#include "gcode/GCodeDocument.h"
#include "model/MappedFile.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace vellomar::gcode {

// boundaries as chunkBoundaries gives them; threads ≥ 2 worker threads (the calling thread joins
// the results and mostly waits). Rethrows on
// the calling thread anything a worker threw (only std::bad_alloc can arise), after all workers
// have stopped.
// `pages`, when given, is the mapping `text` is: the pages of each piece are dropped once the piece
// is tokenised, so the mapping's share of the memory stays within the window of pieces in hand.
GCodeDocument parseInParallel(std::string_view text, const std::vector<std::size_t>& boundaries, unsigned threads,
                              double bedWidth, double bedDepth, std::size_t segmentCap, std::size_t layerCap,
                              const MappedFile* pages = nullptr);

} // namespace vellomar::gcode
