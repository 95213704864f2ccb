#pragma once
// Models the benchmarks slice, written as binary STL (every triangle with its own three corners, as
// the application's STL reader gives them to the package).

#include <filesystem>

namespace vellomar::bench {

// $XDG_CACHE_HOME/vellomar-bench, or ~/.cache/vellomar-bench: where benchmark files are kept.
std::filesystem::path cacheDirectory();

// A UV sphere of radius 70 mm resting on z = 0, fine enough that the perimeters are made of many
// short moves: 2 × segments × (rings − 1) triangles.
void writeSphere(const std::filesystem::path& path, int segments, int rings);

// A small hex bolt, M8 × 16 with a 13 mm head, its thread a helix of 1.25 mm pitch: about 40,000
// triangles, closed.
void writeScrew(const std::filesystem::path& path);

} // namespace vellomar::bench
