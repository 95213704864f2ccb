/*
 * Returns the path of a cached G-code file, and when it is absent first writes a sphere STL and
 * has prusa-slicer slice it.
 */
#include "GCodeBenchFile.h"

#include "BenchModels.h"
#include "support/RunQuietly.h"

#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vellomar::bench {

fs::path sphereGCode()
{
    fs::path directory = cacheDirectory();
    fs::create_directories(directory);
    fs::path gcode = directory / "sphere140-0.1mm.gcode";
    // The name alone decides reuse: changed slicing options take effect only after the old file is
    // deleted or the name changed.
    if (fs::exists(gcode))
        return gcode;
    fs::path stl = directory / "sphere140.stl";
    std::printf("slicing a 140 mm sphere at 0.1 mm layers into %s (once)...\n", gcode.c_str());
    std::fflush(stdout);
    writeSphere(stl, 720, 360);
    // Slicing goes to a separate name, so an interrupted run isn't taken for a finished file next
    // time.
    fs::path partial = directory / "sphere140-0.1mm.gcode.part";
    int status = testing::runQuietly({"prusa-slicer", "--export-gcode", "--layer-height", "0.1", "--nozzle-diameter",
                                      "0.4", "--bed-shape", "0x0,235x0,235x235,0x235", "--center", "117.5,117.5",
                                      "--fill-pattern", "gyroid", "--output", partial.string(), stl.string()});
    if (status != 0 || !fs::exists(partial))
        throw std::runtime_error("prusa-slicer failed (status " + std::to_string(status) + ")");
    fs::rename(partial, gcode);
    return gcode;
}

} // namespace vellomar::bench
