#pragma once
// Internal: what the build section of a 3MF package places, as one mesh.
//
// Each build item places an object with its transform; an object is its own mesh and its
// components, each an object placed with its transform relative to the object, nested as deep as
// the file goes. Items and components of the root model part may name objects in other model
// parts of the package (the production extension's p:path); those parts' own build sections are
// not read and their components stay within them. The 3×4 matrices follow the 3MF Core Specification
// (row vectors, translation last); a mirroring transform turns its triangles round so that they
// still face out. A package without a build section keeps every object's mesh where it is written.

#include "import/detail/ThreeMFModel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellomar::MeshLoader::detail {

// The model part a p:path names: its content, parsed on first use; nothing when the package has no
// such part (the references to it are skipped); or the root part itself.
struct LoadedPart {
    const ModelContent* content = nullptr;
    bool isRoot = false;
};
using ModelPartLoader = std::function<LoadedPart(const std::string& path)>;

struct PlacedMesh {
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    std::uint64_t trianglesDropped = 0; // of the objects placed, for each time they are placed
};

// Throws `malformed` with "the 3MF model’s components contain themselves" for components that
// lead back to their own object, `tooLarge` when what the build places is past the budget (the
// exact counts, since they are known before anything is copied), and "invalid 3MF model XML" past
// 2^32 vertices. A reference to a missing object is skipped.
PlacedMesh placeBuild(ModelContent root, const ModelPartLoader& parts, const Tuning& tuning);

} // namespace vellomar::MeshLoader::detail
