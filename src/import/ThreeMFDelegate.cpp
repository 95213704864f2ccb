#include "import/detail/ThreeMFDelegate.h"

#include "model/TextScan.h"

#include <cstring>
#include <limits>

namespace vellomar::MeshLoader::detail {

namespace {

inline bool is(const char* name, const char* expected) noexcept { return std::strcmp(name, expected) == 0; }

// Equal once the ASCII capitals of `text` are lower-cased (`lower` is lower case already).
bool equalsLowerCased(const char* text, const char* lower) noexcept
{
    for (;; ++text, ++lower) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *lower)
            return false;
        if (c == '\0')
            return true;
    }
}

} // namespace

float unitScale(const char* unit) noexcept
{
    struct Unit {
        const char* name;
        float millimetres;
    };
    static constexpr Unit kUnits[] = {
        {"micron", 0.001f}, {"millimeter", 1.0f}, {"centimeter", 10.0f},
        {"inch", 25.4f},    {"foot", 304.8f},     {"meter", 1000.0f},
    };
    for (const Unit& known : kUnits)
        if (is(unit, known.name))
            return known.millimetres;
    return 1.0f;
}

ModelElement classifyElement(const char* name) noexcept
{
    switch (name[0]) {
    case 'v':
        return is(name, "vertex") ? ModelElement::vertex : ModelElement::other;
    case 't':
        return is(name, "triangle") ? ModelElement::triangle : ModelElement::other;
    case 'o':
        return is(name, "object") ? ModelElement::object : ModelElement::other;
    case 'm':
        return is(name, "model") ? ModelElement::model : ModelElement::other;
    default:
        return ModelElement::other;
    }
}

float readUnitScale(const char* const* attributes) noexcept
{
    static constexpr const char* kUnits[] = {"micron", "millimeter", "centimeter", "inch", "foot", "meter"};
    float scale = 1.0f; // a missing unit means millimetres
    for (const char* const* a = attributes; a[0]; a += 2) {
        if (!is(a[0], "unit"))
            continue;
        scale = 1.0f;
        for (const char* known : kUnits)
            if (equalsLowerCased(a[1], known))
                scale = unitScale(known);
    }
    return scale;
}

bool readVertex(const char* const* attributes, Vec3f& out) noexcept
{
    const char* values[3] = {nullptr, nullptr, nullptr};
    for (const char* const* a = attributes; a[0]; a += 2)
        if (a[0][0] >= 'x' && a[0][0] <= 'z' && a[0][1] == '\0')
            values[a[0][0] - 'x'] = a[1];
    return values[0] && values[1] && values[2] && text::parseFloat(values[0], out.x) &&
           text::parseFloat(values[1], out.y) && text::parseFloat(values[2], out.z);
}

bool readTriangle(const char* const* attributes, std::uint32_t (&corners)[3]) noexcept
{
    const char* values[3] = {nullptr, nullptr, nullptr};
    for (const char* const* a = attributes; a[0]; a += 2)
        if (a[0][0] == 'v' && a[0][1] >= '1' && a[0][1] <= '3' && a[0][2] == '\0')
            values[a[0][1] - '1'] = a[1];
    for (int k = 0; k < 3; ++k)
        if (!values[k] || !text::parseUInt32(values[k], corners[k]))
            return false;
    return true;
}

ThreeMFDelegate::ThreeMFDelegate(std::uint64_t maxVertices, const ModelBudget& budget)
    : maxVertices_(vertexLimit(maxVertices))
    , budget_(budget)
{
}

bool ThreeMFDelegate::startElement(const char* name, const char* const* attributes)
{
    switch (classifyElement(name)) {
    case ModelElement::vertex: {
        Vec3f v;
        if (!readVertex(attributes, v))
            return true;
        if (positions.size() >= budget_.maxVertices) {
            overBudget = MeshLoaderError::tooLarge(MeshLoaderError::Measure::vertices, positions.size() + 1, false,
                                                   budget_.maxVertices);
            return false;
        }
        if (positions.size() >= maxVertices_) {
            tooManyVertices = true;
            return false;
        }
        positions.push_back(v * unitScale_);
        return true;
    }
    case ModelElement::triangle: {
        std::uint32_t corners[3], offset[3];
        if (!readTriangle(attributes, corners) || !offsetCorners(objectBase_, corners, offset))
            return true;
        if (indices.size() / 3 >= budget_.maxTriangles) {
            overBudget = MeshLoaderError::tooLarge(MeshLoaderError::Measure::triangles, indices.size() / 3 + 1, false,
                                                   budget_.maxTriangles);
            return false;
        }
        indices.insert(indices.end(), offset, offset + 3);
        return true;
    }
    case ModelElement::object:
        if (positions.size() > std::numeric_limits<std::uint32_t>::max()) {
            tooManyVertices = true;
            return false;
        }
        objectBase_ = static_cast<std::uint32_t>(positions.size());
        return true;
    case ModelElement::model:
        unitScale_ = readUnitScale(attributes);
        return true;
    case ModelElement::other:
        return true;
    }
    return true;
}

} // namespace vellomar::MeshLoader::detail
