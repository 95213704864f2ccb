#pragma once
// The texts of the one shape the application's package writer gives its model part (see
// PlateModelWelder.h), which the wrapper matches byte by byte instead of parsing XML.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quenlo::shape {

inline constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<model unit=\"millimeter\" xml:lang=\"en-US\" "
                                            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
                                            "<metadata name=\"Application\">Vellomar Slicer</metadata>\n"
                                            "<resources>\n";
inline constexpr std::string_view kObject = "<object id=\"";
inline constexpr std::string_view kObjectRest = "\" type=\"model\"><mesh><vertices>\n";
inline constexpr std::string_view kVertex = "<vertex x=\"";
inline constexpr std::string_view kY = "\" y=\"";
inline constexpr std::string_view kZ = "\" z=\"";
inline constexpr std::string_view kEmptyEnd = "\"/>";
inline constexpr std::string_view kVerticesEnd = "</vertices><triangles>\n";
inline constexpr std::string_view kTriangle = "<triangle v1=\"";
inline constexpr std::string_view kV2 = "\" v2=\"";
inline constexpr std::string_view kV3 = "\" v3=\"";
inline constexpr std::string_view kObjectEnd = "</triangles></mesh></object>\n";
inline constexpr std::string_view kBuild = "</resources>\n<build>\n";
inline constexpr std::string_view kItem = "<item objectid=\"";
inline constexpr std::string_view kItemEnd = "\"/>\n";
inline constexpr std::string_view kEnd = "</build>\n</model>\n";

// Whether `text` is at `p`, which it then passes.
inline bool literal(const char*& p, const char* end, std::string_view text) noexcept
{
    if (static_cast<std::size_t>(end - p) < text.size() || std::memcmp(p, text.data(), text.size()) != 0)
        return false;
    p += text.size();
    return true;
}

} // namespace quenlo::shape
