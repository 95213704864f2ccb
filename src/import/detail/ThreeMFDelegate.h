#pragma once
// Internal: what the 3MF reader does with each XML start element of a model part. Only the core
// mesh content counts: "model" (its unit), "object" (where its vertices start), "vertex" and
// "triangle"; everything else is ignored. Element names are compared as written, without namespace
// processing, so prefixed elements do not count.
//
// The attribute readers below are shared by the sequential delegate and by the chunk parser of the
// parallel path, so that both read every element the same way.

#include "import/MeshLoaderError.h"
#include "model/MemoryBudget.h"
#include "model/Vector.h"

#include <optional>

#include <cstdint>
#include <vector>

namespace vellomar::MeshLoader::detail {

enum class ModelElement : std::uint8_t { model, object, vertex, triangle, other };

// The element kind for a start-element name.
ModelElement classifyElement(const char* name) noexcept;

// attributes: name/value pairs, terminated by a null name (expat's layout).
// The unit scale a "model" element sets (1 when it has no unit attribute or an unknown one).
float readUnitScale(const char* const* attributes) noexcept;
// A vertex's x, y and z; false when one is missing or not a complete 32-bit float.
bool readVertex(const char* const* attributes, Vec3f& out) noexcept;
// A triangle's v1, v2 and v3; false when one is missing or not an unsigned 32-bit decimal.
bool readTriangle(const char* const* attributes, std::uint32_t (&corners)[3]) noexcept;

class ThreeMFDelegate {
public:
    // maxVertices: the most vertices to accept (at most 2^32); one more stops the parse. Past the
    // budget's triangles or vertices the parse stops too.
    ThreeMFDelegate(std::uint64_t maxVertices, const ModelBudget& budget);

    // Returns false when the parse must stop because a limit was passed.
    bool startElement(const char* name, const char* const* attributes);

    std::vector<Vec3f> positions;       // every object's vertices, in millimetres
    std::vector<std::uint32_t> indices; // triangle corners, offset by their object's first vertex
    bool tooManyVertices = false;
    std::optional<MeshLoaderError> overBudget; // the failure once the budget was passed

private:
    std::uint64_t maxVertices_;
    ModelBudget budget_;
    std::uint32_t objectBase_ = 0;
    float unitScale_ = 1.0f;
};

// Millimetres per model unit for the `unit` attribute of "model" (already lower-cased); 1 for
// unknown units.
float unitScale(const char* lowerCasedUnit) noexcept;

// The most vertices a mesh may hold under a requested limit.
inline std::uint64_t vertexLimit(std::uint64_t requested) noexcept
{
    return requested < (std::uint64_t(1) << 32) ? requested : std::uint64_t(1) << 32;
}

// objectBase + corner for every corner, or false when one of the sums leaves 32 bits.
inline bool offsetCorners(std::uint32_t objectBase, const std::uint32_t* corners, std::uint32_t* out) noexcept
{
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    if (std::uint64_t(objectBase) + corners[0] > kMax || std::uint64_t(objectBase) + corners[1] > kMax ||
        std::uint64_t(objectBase) + corners[2] > kMax)
        return false;
    out[0] = objectBase + corners[0];
    out[1] = objectBase + corners[1];
    out[2] = objectBase + corners[2];
    return true;
}

} // namespace vellomar::MeshLoader::detail
