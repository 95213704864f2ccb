#pragma once
// The large model files the import benchmark reads, generated once into a cache folder.

#include <filesystem>
#include <vector>

namespace vellomar::bench {

struct BenchFiles {
    std::filesystem::path binarySTL, asciiSTL, obj, threeMF;
};

// A 1001 × 1001 vertex height field, 2,000,000 triangles, written as binary STL, ASCII STL, OBJ and
// 3MF under $XDG_CACHE_HOME/vellomar-bench (or ~/.cache/vellomar-bench); files already there are kept.
BenchFiles benchFiles();

// One-triangle 3MF packages whose model part holds one comment of each given size in MiB, in the
// same cache folder.
std::vector<std::filesystem::path> longTokenFiles(const std::vector<int>& mebibytes);

} // namespace vellomar::bench
