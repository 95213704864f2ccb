#pragma once
// Internal: what the 3MF reader does with each XML start element of a model part. Only the core
// mesh content counts: "model" (its unit), "object" (where its vertices start), "vertex" and
// "triangle"; everything else is ignored. Element names are compared as written, without namespace
// processing, so prefixed elements do not count.

#include "model/Vector.h"

#include <cstdint>
#include <vector>

namespace vellomar::MeshLoader::detail {

class ThreeMFDelegate {
public:
    // maxVertices: the most vertices to accept (at most 2^32); one more stops the parse.
    explicit ThreeMFDelegate(std::uint64_t maxVertices);

    // attributes: name/value pairs, terminated by a null name (expat's layout). Returns false when
    // the parse must stop because the vertex limit was passed.
    bool startElement(const char* name, const char* const* attributes);

    std::vector<Vec3f> positions;       // every object's vertices, in millimetres
    std::vector<std::uint32_t> indices; // triangle corners, offset by their object's first vertex
    bool tooManyVertices = false;

private:
    std::uint64_t maxVertices_;
    std::uint32_t objectBase_ = 0;
    float unitScale_ = 1.0f;
};

// Millimetres per model unit for the `unit` attribute of "model" (already lower-cased); 1 for
// unknown units.
float unitScale(const char* lowerCasedUnit) noexcept;

} // namespace vellomar::MeshLoader::detail
