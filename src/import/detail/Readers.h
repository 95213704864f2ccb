#pragma once
// The readers behind MeshLoader::load, with the knobs that let tests, fuzzers and the benchmark force
// awkward chunkings and small limits. Internal to the loader; everything else calls MeshLoader::load.

#include "import/MeshLoader.h"
#include "model/MappedFile.h"
#include "model/MemoryBudget.h"
#include "model/XmlFeed.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vellomar::MeshLoader {

// Knobs the readers take so that tests can force awkward chunkings and small limits.
struct Tuning {
    unsigned threads = 0;                                    // 0: one per usable CPU
    std::size_t minChunkBytes = std::size_t(1) << 20;        // text is split into chunks no smaller than this
    std::uint64_t maxInflatedBytes = std::uint64_t(4) << 30; // cap on a 3MF model entry's inflated size
    std::uint64_t maxVertices = std::uint64_t(1) << 32;
    std::size_t threeMFWindowBytes = std::size_t(4) << 20; // 3MF model bytes inflated at a time
    std::size_t maxTokenBytes = kDefaultMaxXmlTokenBytes;  // longest single XML token of a 3MF model
    // The largest model to read: past it a reader stops and throws `tooLarge`.
    ModelBudget budget = ModelBudget::ofThisComputer();
};

// The STL decision on a file's bytes: under 15 bytes `empty`; binary when the count at offset 80 is
// non-zero and the size is 84 + 50·count plus at most 4096 trailing bytes; text otherwise. A file
// shorter than its count announces, not text (it holds a NUL byte) and without vertex lines, is a
// truncated binary file: `malformed` saying so, rather than `empty`.
MeshData parseSTL(std::string_view data, const Tuning& tuning = {});
// count facets of 50 bytes after the 84-byte header; data shorter than that throws `malformed`.
MeshData parseBinarySTL(std::string_view data, std::uint32_t count, const Tuning& tuning = {});
MeshData parseASCIISTL(std::string_view data, const Tuning& tuning = {});

MeshData loadOBJ(const std::filesystem::path& url);
MeshData parseOBJ(std::string_view text, const Tuning& tuning = {});

MeshData load3MF(const std::filesystem::path& url);
// archive: the whole ZIP package in memory.
MeshData parse3MF(std::string_view archive, const Tuning& tuning = {});

enum class ModelFormat : std::uint8_t { stl, obj, threeMF };
// Parses a mapped model file. When the file changed while it was read (see MappedFile::changed),
// whatever the parse made of it, throws `malformed` with "the file changed while it was being read".
MeshData readMapped(const MappedFile& file, ModelFormat format, const Tuning& tuning = {});

} // namespace vellomar::MeshLoader
