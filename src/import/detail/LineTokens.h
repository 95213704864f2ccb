#pragma once
// Internal: splitting a trimmed line into pieces at spaces and tabs, empty pieces dropped.

#include <string_view>

namespace vellomar::MeshLoader::detail {

// The next piece of [p, end), or an empty view when none is left; p moves past it.
inline std::string_view nextPiece(const char*& p, const char* end) noexcept
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\t')
        ++p;
    return {start, static_cast<std::size_t>(p - start)};
}

} // namespace vellomar::MeshLoader::detail
