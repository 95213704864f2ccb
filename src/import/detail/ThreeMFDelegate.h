#pragma once
// Internal: what the 3MF reader does with each XML start element of a model part. Only the core
// content counts: "model" (its unit), "object" (its id, where its vertices start), "vertex",
// "triangle", "component", "build" and "item"; everything else is ignored. Element names are
// compared as written, without namespace processing, so prefixed elements do not count; of the
// production extension only the attribute "p:path" is read.
//
// The attribute readers below are shared by the sequential delegate and by the chunk parser of the
// parallel path, so that both read every element the same way.

#include "import/detail/ThreeMFModel.h"
#include "model/Vector.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vellomar::MeshLoader::detail {

enum class ModelElement : std::uint8_t { model, object, vertex, triangle, component, build, item, other };

// The element kind for a start-element name.
ModelElement classifyElement(const char* name) noexcept;

// attributes: name/value pairs, terminated by a null name (expat's layout).
// The unit scale a "model" element sets (1 when it has no unit attribute or an unknown one).
float readUnitScale(const char* const* attributes) noexcept;
// An object's id: its "id" attribute as an unsigned 32-bit decimal, or none.
std::optional<std::uint32_t> readObjectId(const char* const* attributes) noexcept;
// A vertex's x, y and z; false when one is missing or not a complete 32-bit float.
bool readVertex(const char* const* attributes, Vec3f& out) noexcept;
// A triangle's v1, v2 and v3; false when one is missing or not an unsigned 32-bit decimal.
bool readTriangle(const char* const* attributes, std::uint32_t (&corners)[3]) noexcept;
// A component's or item's "objectid", "transform" (identity when missing) and "p:path" (*path
// set to it, or null); false when the object id is missing or not an unsigned 32-bit decimal, or
// the transform is not twelve finite numbers. The translation is as written, in model units.
bool readReference(const char* const* attributes, ModelReference& out, const char** path) noexcept;
// Twelve finite numbers separated by white space.
bool parseTransform(const char* text, Transform& out) noexcept;

class ThreeMFDelegate {
public:
    ThreeMFDelegate(std::uint64_t maxVertices, const ModelBudget& budget, BudgetUsed used)
        : builder(maxVertices, budget, used)
    {
    }

    // Returns false when the parse must stop because a limit was passed.
    bool startElement(const char* name, const char* const* attributes);

    ModelBuilder builder;

private:
    std::string path_; // the p:path being recorded
};

// Millimetres per model unit for the `unit` attribute of "model" (already lower-cased); 1 for
// unknown units.
float unitScale(const char* lowerCasedUnit) noexcept;

} // namespace vellomar::MeshLoader::detail
