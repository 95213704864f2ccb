#include "import/ThreeMFDelegate.h"

#include "model/TextScan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace vellomar::MeshLoader::detail {

namespace {

inline bool is(const char* name, const char* expected) noexcept { return std::strcmp(name, expected) == 0; }

} // namespace

float unitScale(const char* unit) noexcept
{
    struct Unit { const char* name; float millimetres; };
    static constexpr Unit kUnits[] = {
        {"micron", 0.001f}, {"millimeter", 1.0f}, {"centimeter", 10.0f},
        {"inch", 25.4f},    {"foot", 304.8f},     {"meter", 1000.0f},
    };
    for (const Unit& known : kUnits)
        if (is(unit, known.name))
            return known.millimetres;
    return 1.0f;
}

ThreeMFDelegate::ThreeMFDelegate(std::uint64_t maxVertices)
    : maxVertices_(std::min<std::uint64_t>(maxVertices, std::uint64_t(1) << 32))
{
}

bool ThreeMFDelegate::startElement(const char* name, const char* const* attributes)
{
    switch (name[0]) {
    case 'v':
        if (is(name, "vertex")) {
            const char* values[3] = {nullptr, nullptr, nullptr};
            for (const char* const* a = attributes; a[0]; a += 2)
                if (a[0][0] >= 'x' && a[0][0] <= 'z' && a[0][1] == '\0')
                    values[a[0][0] - 'x'] = a[1];
            Vec3f v;
            if (!values[0] || !values[1] || !values[2] || !text::parseFloat(values[0], v.x) ||
                !text::parseFloat(values[1], v.y) || !text::parseFloat(values[2], v.z))
                return true;
            if (positions.size() >= maxVertices_) {
                tooManyVertices = true;
                return false;
            }
            positions.push_back(v * unitScale_);
        }
        return true;
    case 't':
        if (is(name, "triangle")) {
            const char* values[3] = {nullptr, nullptr, nullptr};
            for (const char* const* a = attributes; a[0]; a += 2)
                if (a[0][0] == 'v' && a[0][1] >= '1' && a[0][1] <= '3' && a[0][2] == '\0')
                    values[a[0][1] - '1'] = a[1];
            std::uint32_t corners[3];
            for (int k = 0; k < 3; ++k) {
                if (!values[k] || !text::parseUInt32(values[k], corners[k]))
                    return true;
                if (std::uint64_t(objectBase_) + corners[k] > std::numeric_limits<std::uint32_t>::max())
                    return true;
            }
            for (std::uint32_t corner : corners)
                indices.push_back(objectBase_ + corner);
        }
        return true;
    case 'o':
        if (is(name, "object")) {
            if (positions.size() > std::numeric_limits<std::uint32_t>::max()) {
                tooManyVertices = true;
                return false;
            }
            objectBase_ = static_cast<std::uint32_t>(positions.size());
        }
        return true;
    case 'm':
        if (is(name, "model")) {
            unitScale_ = 1.0f; // a missing unit means millimetres
            for (const char* const* a = attributes; a[0]; a += 2) {
                if (!is(a[0], "unit"))
                    continue;
                std::string unit = a[1];
                for (char& c : unit)
                    if (c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c - 'A' + 'a');
                unitScale_ = unitScale(unit.c_str());
            }
        }
        return true;
    default:
        return true;
    }
}

} // namespace vellomar::MeshLoader::detail
