#include "GCodeBenchFile.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vellomar::bench {

namespace {

fs::path cacheDirectory()
{
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return fs::path(xdg) / "vellomar-bench";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".cache" / "vellomar-bench";
}

// A UV sphere of radius 70 mm resting on z = 0, fine enough that the perimeters are made of many
// short moves, as binary STL.
void writeSphere(const fs::path& path, int segments, int rings)
{
    const double radius = 70;
    auto point = [&](int i, int j) {
        double theta = M_PI * j / rings, phi = 2 * M_PI * (i % segments) / segments;
        return std::array<float, 3>{static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                    static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                                    static_cast<float>(radius * std::cos(theta) + radius)};
    };
    std::vector<std::array<std::array<float, 3>, 3>> triangles;
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            auto a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            if (j > 0)
                triangles.push_back({a, c, b});
            if (j < rings - 1)
                triangles.push_back({a, d, c});
        }
    std::ofstream out(path, std::ios::binary);
    char header[80] = "vellomar bench sphere";
    out.write(header, sizeof header);
    auto count = static_cast<std::uint32_t>(triangles.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : triangles) {
        float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), sizeof normal);
        for (const auto& v : t)
            out.write(reinterpret_cast<const char*>(v.data()), 12);
        out.write("\0\0", 2);
    }
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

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
