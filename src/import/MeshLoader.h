#pragma once
// Reads STL (binary and ASCII), OBJ and 3MF model files into one indexed triangle mesh with
// per-vertex normals and bounds. Stateless; every operation may run on any thread and touches no
// shared state.
//
// Every operation throws MeshLoaderError with the user-facing text, or FileSystemError (unwrapped)
// when the file cannot be opened or mapped, or is not a regular file. Nothing is left behind on
// failure.
//
// Limits:
// - A model past this computer's memory budget (ModelBudget: half the usable memory, counted in
//   what the whole chain up to the slicing core needs per triangle and vertex) fails with
//   `tooLarge`, naming the file: "“part.stl” is too large to load: …". Readers stop counting as
//   soon as the budget is passed, so such a file fails in a moment whatever it would expand to.
// - A file that changes (shrinks) while it is read fails with `malformed` and "the file changed
//   while it was being read"; see MappedFile.
// - A mesh holds at most 2^32 vertices; a file that would need more fails with `malformed` and the
//   reader's usual reason ("not a valid STL file", "not a valid OBJ file", "invalid 3MF model XML").
// - Text that is not valid UTF-8 is read byte by byte (bytes above 127 are ordinary characters), so
//   it is accepted; see text::Encoding.
// - Every reader's indices lie below the vertex count: a 3MF triangle with a corner outside its
//   object is dropped (and a model whose every triangle is so fails with `malformed`).
// - 3MF packages are read in memory (the archive is never unpacked to disk); the model parts read
//   inflating past Tuning::maxInflatedBytes together fail with "could not unpack the 3MF archive".
//   What the build section places is loaded, with its transforms (ThreeMFBuild.h).

#include "model/MeshData.h"
#include "model/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellomar::MeshLoader {

// The extensions a model file may have, lower case, in the order the readers are named.
inline constexpr std::array<std::string_view, 3> supportedExtensions = {"stl", "obj", "3mf"};

// The file's extension without its dot, ASCII letters in lower case ("" for none).
std::string lowerCasedExtension(const std::filesystem::path& url);
// Whether load() has a reader for the file's extension.
bool isSupported(const std::filesystem::path& url);

// Picks the reader by the file's extension, compared in lower case: "stl", "obj" or "3mf". Any other
// extension, or none, throws `unsupported` carrying the lower-cased extension.
MeshData load(const std::filesystem::path& url);

// The finishing step of every reader: bounds (NaN components never win), per-vertex normals (the
// last non-degenerate triangle touching a vertex wins; (0, 0, 1) where none does; triangles with an
// index past the positions are skipped) and the emptiness check. Positions and indices are kept as
// given. Throws `empty` with fewer than 3 positions or fewer than 3 indices.
MeshData finish(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices);

} // namespace vellomar::MeshLoader
