#pragma once
// Generated model files and fake slicing engines shared by the store, command-line and window tests.

#include "support/TestFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace vellomar::testing {

inline std::string boxSTL(float x, float y, float z)
{
    const float corner[8][3] = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::string text = "solid box\n";
    char line[160];
    for (const auto& face : faces) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (int corner_index : face) {
            std::snprintf(line, sizeof line, "vertex %.6f %.6f %.6f\n", static_cast<double>(corner[corner_index][0]),
                          static_cast<double>(corner[corner_index][1]), static_cast<double>(corner[corner_index][2]));
            text += line;
        }
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid box\n";
}

inline std::filesystem::path writeBox(const std::filesystem::path& path, float x, float y, float z)
{
    writeFile(path, boxSTL(x, y, z));
    return path;
}

// How a fake engine behaves. It records its arguments, prints `lines`, waits, writes a G-code file
// of `layers` layers ending in the core's closing block to its --output argument (the third)
// unless told not to, and exits.
struct FakeEngine {
    int layers = 2;
    std::string lines = "echo '10 => Generating perimeters'\n";
    double sleepBefore = 0;       // seconds before writing the output
    std::filesystem::path gate{}; // when set, waits for this file to exist before writing the output
    bool neverFinishes = false;   // sleeps for a long time instead (replaced by sleep, so SIGTERM ends it)
    bool writeOutput = true;
    int exitCode = 0;
};

// Writes the script into `folder` and returns its path; the arguments land in folder/arguments and
// its process id in folder/pid.
inline std::filesystem::path writeFakeEngine(const std::filesystem::path& folder, const FakeEngine& engine)
{
    std::string script = "#!/bin/sh\necho $$ > '" + (folder / "pid").string() + "'\n";
    script += "printf '%s\\n' \"$@\" > '" + (folder / "arguments").string() + "'\n";
    script += engine.lines;
    if (engine.neverFinishes)
        script += "exec sleep 600\n";
    if (engine.sleepBefore > 0)
        script += "sleep " + std::to_string(engine.sleepBefore) + "\n";
    if (!engine.gate.empty())
        script += "while [ ! -e '" + engine.gate.string() + "' ]; do sleep 0.02; done\n";
    if (engine.writeOutput) {
        script += "{\necho 'G90'\necho 'M82'\necho 'G92 E0'\ni=1\nwhile [ $i -le " + std::to_string(engine.layers) +
                  " ]; do\n"
                  "  echo ';LAYER_CHANGE'; echo \";Z:$i\"; echo \"G1 Z$i F600\"; echo ';TYPE:Perimeter'\n"
                  "  echo 'G1 X100 Y100'; echo \"G1 X120 Y100 E$i\"\n"
                  "  i=$((i+1))\n"
                  "done\n"
                  "echo '; estimated printing time (normal mode) = 1m 30s'\n"
                  "echo '; filament used [mm] = 400.0'\n"
                  "echo '; filament used [g] = 1.20'\n"
                  "echo '; prusaslicer_config = begin'\necho '; layer_height = 0.2'\n"
                  "echo '; prusaslicer_config = end'\n"
                  "} > \"$3\"\n";
    }
    script += "exit " + std::to_string(engine.exitCode) + "\n";
    const std::filesystem::path path = folder / "fake-engine";
    writeFile(path, script, true);
    return path;
}

} // namespace vellomar::testing
