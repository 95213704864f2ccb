#pragma once
// The large G-code file the G-code and preview benchmarks read: a 140 mm sphere sliced by the real
// core at 0.1 mm layers (about 290 MB, 1,400 layers, 9.8 million segments). Sliced on first use and
// cached in $XDG_CACHE_HOME/vellomar-bench (or ~/.cache/vellomar-bench).

#include <filesystem>

namespace vellomar::bench {

// The cached file, sliced first when it is missing (minutes). Throws std::runtime_error when the
// slicing core fails.
std::filesystem::path sphereGCode();

} // namespace vellomar::bench
