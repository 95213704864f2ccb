#pragma once
// Internal to the G-code reader: turns lines of G-code into compact records that carry everything
// the stateful walk (GCodeWalk) needs, so that lines can be tokenised on many threads while one
// thread walks the records in file order. Tokenising depends on nothing but the line itself.

#include "gcode/GCodeDocument.h"
#include "model/TextScan.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellomar::gcode {

enum class LineOp : std::uint8_t {
    move,                // G0–G3 with the words it carries
    setPosition,         // G92 with the words it carries
    absolutePositioning, // G90
    relativePositioning, // G91
    absoluteExtrusion,   // M82
    relativeExtrusion,   // M83
    layerChange,         // ;LAYER_CHANGE
    setZ,                // ;Z:<number>
    setKind,             // ;TYPE:<text>, the kind in `mask`
    estimate,            // ; estimated printing time ... = <duration>
    totalFilamentMM,     // ; total filament used [mm] = <list>
    filamentMM,          // ; filament used [mm] = <list>
    totalFilamentGrams,  // ; total filament used [g] = <number>
    filamentGrams,       // ; filament used [g] = <list>
};

// Bits of LineRecord::mask for move and setPosition: which of X, Y, Z, E the line sets.
enum : std::uint8_t { kHasX = 1, kHasY = 2, kHasZ = 4, kHasE = 8 };
// Bit of LineRecord::mask for the statistics records: the value parsed.
enum : std::uint8_t { kHasValue = 1 };

// One line that matters to the walk. Lines that change nothing produce no record.
struct LineRecord {
    LineOp op;
    std::uint8_t mask; // see above; for setKind the raw ExtrusionKind
    double values[4];  // X, Y, Z, E for moves and G92 (the last valid word of each letter);
                       // values[0] for setZ and the statistics
};

// Tokenises the lines from *cursor (which must be at the start of a line) up to end, writing at
// most `capacity` records to out, and advances *cursor past the last line read. Returns the
// number of records written; stops early only when out is full.
std::size_t tokenizeLines(const char** cursor, const char* end, text::Encoding encoding, LineRecord* out,
                          std::size_t capacity);

// tokenizeLines for a text not yet known to be UTF-8, read as if it were, while every line is
// ASCII (lines of ASCII bytes give the same records in either encoding). Stops before the first
// line that holds a byte above 0x7F and sets stoppedAtHighByte, leaving *cursor at that line; the
// caller then decides the encoding from the rest of the text (the part read is ASCII) and goes
// on with tokenizeLines.
std::size_t tokenizeAsciiLines(const char** cursor, const char* end, LineRecord* out, std::size_t capacity,
                               bool& stoppedAtHighByte);

// The feature kind named by a ";TYPE:" text (substring tests on its lower-cased form).
ExtrusionKind kindFromTypeText(std::string_view typeText, text::Encoding encoding);

} // namespace vellomar::gcode
