#include "GCodeBenchFile.h"

#include "BenchModels.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vellomar::bench {

// Runs argv with stdout and stderr sent to the null device (or the given file); returns the exit
// status, or -1.
int runQuietly(const std::vector<std::string>& argv, const char* environment)
{
    pid_t child = fork();
    if (child == 0) {
        FILE* sink = std::fopen("/dev/null", "w");
        if (sink) {
            dup2(fileno(sink), STDOUT_FILENO);
            dup2(fileno(sink), STDERR_FILENO);
        }
        if (environment)
            putenv(const_cast<char*>(environment));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path sphereGCode()
{
    fs::path directory = cacheDirectory();
    fs::create_directories(directory);
    fs::path gcode = directory / "sphere140-0.1mm.gcode";
    if (fs::exists(gcode))
        return gcode;
    fs::path stl = directory / "sphere140.stl";
    std::printf("slicing a 140 mm sphere at 0.1 mm layers into %s (once)...\n", gcode.c_str());
    std::fflush(stdout);
    writeSphere(stl, 720, 360);
    fs::path partial = directory / "sphere140-0.1mm.gcode.part";
    // The core refuses to start in a locale that is not installed; C.UTF-8 always is.
    int status = runQuietly({"prusa-slicer", "--export-gcode", "--layer-height", "0.1", "--nozzle-diameter", "0.4",
                             "--bed-shape", "0x0,235x0,235x235,0x235", "--center", "117.5,117.5", "--fill-pattern",
                             "gyroid", "--output", partial.string(), stl.string()},
                            "LC_ALL=C.UTF-8");
    if (status != 0 || !fs::exists(partial))
        throw std::runtime_error("prusa-slicer failed (status " + std::to_string(status) + ")");
    fs::rename(partial, gcode);
    return gcode;
}

} // namespace vellomar::bench
