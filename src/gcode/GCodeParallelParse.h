#pragma once
// Internal to the G-code reader: the parse on several threads. The text is validated as UTF-8 and
// tokenised piece by piece on worker threads while the calling thread walks the pieces' records
// in file order, so the result is exactly the sequential parse's. At most a fixed window of
// pieces is held at a time, which bounds the working set whatever the file's size.

#include "gcode/GCodeDocument.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace vellomar::gcode {

// boundaries as chunkBoundaries gives them; threads ≥ 2 counts the calling thread. Rethrows on
// the calling thread anything a worker threw (only std::bad_alloc can arise), after all workers
// have stopped.
GCodeDocument parseInParallel(std::string_view text, const std::vector<std::size_t>& boundaries, unsigned threads,
                              double bedWidth, double bedDepth, std::size_t segmentCap);

} // namespace vellomar::gcode
