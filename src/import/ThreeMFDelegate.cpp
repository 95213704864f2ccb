/*
 * Turns the names and attribute text of 3MF model elements into typed values and passes them to
 * the model builder. ThreeMFDelegate::startElement() classifies an element, calls the reader for
 * its kind and returns the builder's answer, so false means that the builder refused to go on.
 * Elements whose attributes cannot be read are skipped. ChunkParser::record() uses the same
 * classifier and readers, so a change here affects both ways of parsing. Attribute lists alternate
 * names and values and end with a null name.
 */
#include "import/detail/ThreeMFDelegate.h"

#include "model/TextScan.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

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
        // This also catches texts of different length, as the end of one meets a letter of the
        // other: "inches" fails against "inch" at the e. Past this line the characters are equal,
        // so a '\0' ends both.
        if (c != *lower)
            return false;
        if (c == '\0')
            return true;
    }
}

} // namespace

// Gives the factor from a unit to millimetres. The spelling must match exactly, in lower case; an
// unknown name counts as millimetres.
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
    // The first letter leaves a single candidate, so at most one string comparison is made per
    // element. An empty name reaches the default case through its '\0'.
    switch (name[0]) {
    case 'v':
        return is(name, "vertex") ? ModelElement::vertex : ModelElement::other;
    case 't':
        return is(name, "triangle") ? ModelElement::triangle : ModelElement::other;
    case 'o':
        return is(name, "object") ? ModelElement::object : ModelElement::other;
    case 'm':
        return is(name, "model") ? ModelElement::model : ModelElement::other;
    case 'c':
        return is(name, "component") ? ModelElement::component : ModelElement::other;
    case 'b':
        return is(name, "build") ? ModelElement::build : ModelElement::other;
    case 'i':
        return is(name, "item") ? ModelElement::item : ModelElement::other;
    default:
        return ModelElement::other;
    }
}

float readUnitScale(const char* const* attributes) noexcept
{
    // These names must match those in unitScale(): one listed only here would silently scale by 1.
    static constexpr const char* kUnits[] = {"micron", "millimeter", "centimeter", "inch", "foot", "meter"};
    float scale = 1.0f; // a missing unit means millimetres
    for (const char* const* a = attributes; a[0]; a += 2) {
        if (!is(a[0], "unit"))
            continue;
        // Starts afresh at each unit attribute, so an unrecognised value means millimetres.
        scale = 1.0f;
        // Passes on the known spelling, not the written one, because unitScale() is
        // case-sensitive: "Inch" matches "inch" and gives 25.4.
        for (const char* known : kUnits)
            if (equalsLowerCased(a[1], known))
                scale = unitScale(known);
    }
    return scale;
}

// All three coordinates must be present and parse. On false, out may already be partly written, so
// it is usable only after true.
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
    // Maps v1, v2 and v3 to slots 0, 1 and 2. The tests run left to right, so a shorter name stops
    // them at its '\0' before anything past it is read.
    for (const char* const* a = attributes; a[0]; a += 2)
        if (a[0][0] == 'v' && a[0][1] >= '1' && a[0][1] <= '3' && a[0][2] == '\0')
            values[a[0][1] - '1'] = a[1];
    for (int k = 0; k < 3; ++k)
        if (!values[k] || !text::parseUInt32(values[k], corners[k]))
            return false;
    return true;
}

std::optional<std::uint32_t> readObjectId(const char* const* attributes) noexcept
{
    for (const char* const* a = attributes; a[0]; a += 2) {
        std::uint32_t id;
        // The first id decides, and one that does not parse gives the same result as none at all.
        if (is(a[0], "id"))
            return text::parseUInt32(a[1], id) ? std::optional<std::uint32_t>(id) : std::nullopt;
    }
    return std::nullopt;
}

// Accepts exactly twelve finite numbers separated by white space. Values are stored as they are
// read, so out is only meaningful after true.
bool parseTransform(const char* text, Transform& out) noexcept
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char* p = text;
    for (double& value : out.m) {
        while (isSpace(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && !isSpace(*p))
            ++p;
        // An empty token means that the text ended early: with eleven numbers, the twelfth pass
        // finds p == start and fails.
        if (p == start || !text::parseDouble(std::string_view(start, static_cast<std::size_t>(p - start)), value) ||
            !std::isfinite(value))
            return false;
    }
    while (isSpace(*p))
        ++p;
    // A thirteenth number would leave p on its first character, so surplus text is refused.
    return *p == '\0';
}

bool readReference(const char* const* attributes, ModelReference& out, const char** path) noexcept
{
    const char* objectId = nullptr;
    const char* transform = nullptr;
    *path = nullptr;
    for (const char* const* a = attributes; a[0]; a += 2) {
        if (is(a[0], "objectid"))
            objectId = a[1];
        else if (is(a[0], "transform"))
            transform = a[1];
        else if (is(a[0], "p:path"))
            *path = a[1];
    }
    // Reset first, so that a reference without a transform attribute keeps the identity. A
    // transform that is present but malformed fails the whole reference.
    out = ModelReference{};
    return objectId != nullptr && text::parseUInt32(objectId, out.objectId) &&
           (transform == nullptr || parseTransform(transform, out.transform));
}

bool ThreeMFDelegate::startElement(const char* name, const char* const* attributes)
{
    switch (classifyElement(name)) {
    case ModelElement::vertex: {
        Vec3f v;
        // An unreadable vertex gives true and is passed over; only a refusal by the builder gives
        // false. Triangles below follow the same rule.
        return !readVertex(attributes, v) || builder.vertex(v);
    }
    case ModelElement::triangle: {
        std::uint32_t corners[3];
        return !readTriangle(attributes, corners) || builder.triangle(corners);
    }
    case ModelElement::object:
        return builder.object(readObjectId(attributes));
    case ModelElement::model:
        builder.model(readUnitScale(attributes));
        return true;
    case ModelElement::component:
    case ModelElement::item: {
        ModelReference reference;
        const char* path = nullptr;
        if (!readReference(attributes, reference, &path))
            return true;
        if (path != nullptr)
            path_.assign(path);
        // A null pointer tells the builder that no path was written. Otherwise it gets path_,
        // which the next reference with a path overwrites; ModelBuilder::scaled() stores its own
        // copy of a new path.
        const std::string* recorded = path != nullptr ? &path_ : nullptr;
        return classifyElement(name) == ModelElement::item ? builder.item(reference, recorded)
                                                           : builder.component(reference, recorded);
    }
    case ModelElement::build:
        builder.build();
        return true;
    case ModelElement::other:
        return true;
    }
    return true;
}

} // namespace vellomar::MeshLoader::detail
