#pragma once
// Reads STL (binary and ASCII), OBJ and 3MF model files into one indexed triangle mesh with
// per-vertex normals and bounds. Stateless; every operation may run on any thread and touches no
// shared state.
//
// Every operation throws MeshLoaderError with the user-facing text, or FileSystemError (unwrapped)
// when the file cannot be opened or mapped. Nothing is left behind on failure.
//
// Limits:
// - A mesh holds at most 2^32 vertices; a file that would need more fails with `malformed` and the
//   reader's usual reason ("not a valid STL file", "not a valid OBJ file", "invalid 3MF model XML").
// - Text that is not valid UTF-8 is read byte by byte (bytes above 127 are ordinary characters), so
//   it is accepted; see text::Encoding.
// - 3MF triangle indices are checked only for 32-bit overflow, never against the vertex count, and
//   they are kept: MeshData::indices of a 3MF mesh may refer past `positions`. finish() skips such
//   triangles for the normals; every consumer of a 3MF mesh must skip them too. STL and OBJ meshes
//   only hold indices below the vertex count.
// - 3MF packages are read in memory (the archive is never unpacked to disk); a model entry that
//   inflates past Tuning::maxInflatedBytes fails with "could not unpack the 3MF archive".

#include "model/MeshData.h"
#include "model/Vector.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vellomar::MeshLoader {

// Picks the reader by the file's extension, compared in lower case: "stl", "obj" or "3mf". Any other
// extension, or none, throws `unsupported` carrying the lower-cased extension.
MeshData load(const std::filesystem::path& url);

// The finishing step of every reader: bounds (NaN components never win), per-vertex normals (the
// last non-degenerate triangle touching a vertex wins; (0, 0, 1) where none does; triangles with an
// index past the positions are skipped) and the emptiness check. Positions and indices are kept as
// given. Throws `empty` with fewer than 3 positions or fewer than 3 indices.
MeshData finish(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices);

// ---- Internal to the loader; declared for its tests, fuzzers and benchmark. ----

// Knobs the readers take so that tests can force awkward chunkings and small limits.
struct Tuning {
    unsigned threads = 0;                                    // 0: one per hardware thread
    std::size_t minChunkBytes = std::size_t(1) << 20;        // text is split into chunks no smaller than this
    std::uint64_t maxInflatedBytes = std::uint64_t(4) << 30; // cap on a 3MF model entry's inflated size
    std::uint64_t maxVertices = std::uint64_t(1) << 32;
    std::size_t threeMFWindowBytes = std::size_t(4) << 20; // 3MF model bytes inflated at a time
};

// The STL decision on a file's bytes: under 15 bytes `empty`; binary when the count at offset 80 is
// non-zero and the size is 84 + 50·count plus at most 4096 trailing bytes; text otherwise.
MeshData parseSTL(std::string_view data, const Tuning& tuning = {});
// count facets of 50 bytes after the 84-byte header; data shorter than that throws `malformed`.
MeshData parseBinarySTL(std::string_view data, std::uint32_t count, const Tuning& tuning = {});
MeshData parseASCIISTL(std::string_view data, const Tuning& tuning = {});

MeshData loadOBJ(const std::filesystem::path& url);
MeshData parseOBJ(std::string_view text, const Tuning& tuning = {});

MeshData load3MF(const std::filesystem::path& url);
// archive: the whole ZIP package in memory.
MeshData parse3MF(std::string_view archive, const Tuning& tuning = {});

} // namespace vellomar::MeshLoader
