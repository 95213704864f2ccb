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

} // namespace vellomar::MeshLoader
