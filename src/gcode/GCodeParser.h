#pragma once
// The G-code reader for the preview: reads the engine's G-code (the libslic3r dialect: G0–G3,
// G90/G91, M82/M83, G92 and the ";LAYER_CHANGE", ";Z:", ";TYPE:" and statistics comments) into a
// GCodeDocument. Everything else in the file is ignored.

#include "gcode/GCodeDocument.h"
#include "model/Error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vellomar {

class GCodeParserError : public Error {
public:
    enum class Kind { unreadable, empty };

    // "The G-code file could not be read."
    static GCodeParserError unreadable();
    // "The engine produced a G-code file with no toolpaths." (raised by the caller when a parsed
    // document has no layers; the reader itself never raises it)
    static GCodeParserError empty();

    Kind kind() const noexcept { return kind_; }

private:
    GCodeParserError(Kind kind, const char* text)
        : Error(text)
        , kind_(kind)
    {
    }
    Kind kind_;
};

namespace GCodeParser {

// Reads the file at url for a bed of bedWidth × bedDepth mm. The file is mapped and read on all
// usable CPUs; the result equals parse(text) of its contents. Text that is not valid UTF-8 is read
// as single-byte text (bytes above 127 are ordinary characters), so the content never makes this
// fail. Throws FileSystemError when the file cannot be opened or mapped or is not a regular file,
// and GCodeParserError::unreadable when it changed (shrank) while it was read.
GCodeDocument parse(const std::filesystem::path& url, double bedWidth, double bedDepth);

// The same on text already in memory, on the calling thread. Never fails on content.
GCodeDocument parse(std::string_view text, double bedWidth, double bedDepth);
// Text, not a file name: a std::string or string literal is always read as G-code text. Pass a
// std::filesystem::path to read a file.
inline GCodeDocument parse(const std::string& text, double bedWidth, double bedDepth)
{
    return parse(std::string_view(text), bedWidth, bedDepth);
}
inline GCodeDocument parse(const char* text, double bedWidth, double bedDepth)
{
    return parse(std::string_view(text), bedWidth, bedDepth);
}

} // namespace GCodeParser

} // namespace vellomar
