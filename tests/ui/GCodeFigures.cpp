// Prints what the G-code reader gives for one file, as the window's right panel shows it: one
// "key=value" line each for the time, filament, layers and toolpath moves. Used by the window's
// end-to-end test to check the panel against the file the slice wrote.
#include "gcode/GCodeParser.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: gcode_figures FILE BED_WIDTH BED_DEPTH DENSITY\n");
        return 2;
    }
    try {
        const vellomar::GCodeDocument document =
            vellomar::GCodeParser::parse(std::filesystem::path(argv[1]), std::atof(argv[2]), std::atof(argv[3]));
        std::printf("time=%s\n", document.formattedTime().value_or("—").c_str());
        std::printf("filament=%s\n", document.formattedFilament(std::atof(argv[4])).value_or("—").c_str());
        std::printf("layers=%zu\n", document.layers.size());
        std::printf("moves=%lld\n", static_cast<long long>(document.totalSegments));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
