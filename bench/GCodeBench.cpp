// Reads a large G-code file written by the real slicing core and prints, in one run:
//   - the time of `wc -l` on it (the floor: one pass over the bytes),
//   - a straightforward single-threaded line parser (std::from_chars per word) as the peer,
//   - our reader at 1, 2, 4, 8 and all hardware threads,
// with MB/s, the ratios and each configuration's peak memory (measured in a forked child).
// The file (a 140 mm sphere at 0.1 mm layers, about 290 MB) is sliced on the first run and
// cached (GCodeBenchFile.h).
//
// Usage: gcode_bench [file.gcode]   (a given file skips the slicing)

#include "GCodeBenchFile.h"
#include "gcode/GCodeParser.h"
#include "gcode/detail/GCodeParserOptions.h"
#include "model/MappedFile.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBed = 235;

// The peers: what one writes first. Lines split at '\n', ';' comments cut, words read with
// std::from_chars, segments kept per layer. The straightforward one reads lines with
// std::getline; the tuned one walks the mapped bytes with memchr and allocates nothing per line.
struct PeerResult {
    std::size_t layers = 0, segments = 0;
};
struct PeerSegment {
    float ax, ay, az, bx, by, bz;
    std::uint8_t kind;
};
struct PeerState {
    std::vector<std::vector<PeerSegment>> layers{1};
    double x = 0, y = 0, z = 0, e = 0;
    std::uint8_t kind = 0;
    void line(std::string_view line);
};

PeerResult result(const PeerState& state)
{
    PeerResult result;
    result.layers = state.layers.size();
    for (const auto& layer : state.layers)
        result.segments += layer.size();
    return result;
}

PeerResult straightforwardParse(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    PeerState state;
    std::string line;
    while (std::getline(in, line))
        state.line(line);
    return result(state);
}

PeerResult tunedParse(const fs::path& path)
{
    vellomar::MappedFile file(path);
    const char* p = file.data();
    const char* const end = p + file.size();
    PeerState state;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd)
            lineEnd = end;
        state.line(std::string_view(p, static_cast<std::size_t>(lineEnd - p)));
        p = lineEnd + 1;
    }
    return result(state);
}

void PeerState::line(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.starts_with(";LAYER_CHANGE")) {
        layers.emplace_back();
        return;
    }
    if (line.starts_with(";TYPE:")) {
        kind = static_cast<std::uint8_t>(line.size());
        return;
    }
    if (!line.starts_with("G1 ") && !line.starts_with("G0 "))
        return;
    if (std::size_t comment = line.find(';'); comment != std::string_view::npos)
        line = line.substr(0, comment);
    double nx = x, ny = y, nz = z, ne = e;
    bool hasE = false;
    std::size_t i = 3;
    while (i < line.size()) {
        std::size_t wordEnd = line.find(' ', i);
        if (wordEnd == std::string_view::npos)
            wordEnd = line.size();
        if (wordEnd > i + 1) {
            double value;
            auto [ptr, ec] = std::from_chars(line.data() + i + 1, line.data() + wordEnd, value);
            if (ec == std::errc() && ptr == line.data() + wordEnd) {
                switch (line[i]) {
                case 'X':
                    nx = value;
                    break;
                case 'Y':
                    ny = value;
                    break;
                case 'Z':
                    nz = value;
                    break;
                case 'E':
                    ne = value;
                    hasE = true;
                    break;
                default:
                    break;
                }
            }
        }
        i = wordEnd + 1;
    }
    PeerSegment s{float(x - kBed / 2),
                  float(z),
                  float(kBed / 2 - y),
                  float(nx - kBed / 2),
                  float(nz),
                  float(kBed / 2 - ny),
                  hasE && ne > e ? kind : std::uint8_t(255)};
    layers.back().push_back(s);
    x = nx, y = ny, z = nz, e = ne;
}

struct Measurement {
    double seconds = 0;    // best of the repetitions
    double peakMB = 0;     // the child's peak resident set (mapping included)
    double documentMB = 0; // segments held by the document
    long long segments = 0;
    std::size_t layers = 0;
};

double documentMB(const vellomar::GCodeDocument& document)
{
    double bytes = 0;
    for (const auto& layer : document.layers)
        bytes += double(layer.extrusions.size() + layer.travel.size()) * sizeof(vellomar::GCodeSegment) + sizeof layer;
    return bytes / 1e6;
}

// Runs body `repetitions` times in a forked child, so that each configuration's peak memory is
// its own.
template <class Body> Measurement measureInChild(int repetitions, Body body)
{
    int pipes[2];
    if (pipe(pipes) != 0)
        throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        close(pipes[0]);
        Measurement m;
        m.seconds = 1e30;
        for (int i = 0; i < repetitions; ++i) {
            auto start = Clock::now();
            body(m);
            m.seconds = std::min(m.seconds, std::chrono::duration<double>(Clock::now() - start).count());
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        m.peakMB = double(usage.ru_maxrss) * 1024 / 1e6;
        ssize_t written = write(pipes[1], &m, sizeof m);
        _exit(written == sizeof m ? 0 : 1);
    }
    close(pipes[1]);
    Measurement m;
    ssize_t got = read(pipes[0], &m, sizeof m);
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof m)
        throw std::runtime_error("benchmark child failed");
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        fs::path path = argc > 1 ? fs::path(argv[1]) : vellomar::bench::sphereGCode();
        const double megabytes = double(fs::file_size(path)) / 1e6;
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        std::printf("file: %s\nsize: %.1f MB, hardware threads: %u\n\n", path.c_str(), megabytes, hardware);

        // Warm the page cache, then time wc -l (best of three) as the floor.
        vellomar::bench::runQuietly({"cat", path.string()});
        double wcSeconds = 1e30;
        for (int i = 0; i < 3; ++i) {
            auto start = Clock::now();
            vellomar::bench::runQuietly({"wc", "-l", path.string()});
            wcSeconds = std::min(wcSeconds, std::chrono::duration<double>(Clock::now() - start).count());
        }

        Measurement peer = measureInChild(2, [&](Measurement& m) {
            PeerResult result = straightforwardParse(path);
            m.segments = static_cast<long long>(result.segments);
            m.layers = result.layers;
        });
        Measurement tuned = measureInChild(2, [&](Measurement& m) {
            PeerResult result = tunedParse(path);
            m.segments = static_cast<long long>(result.segments);
            m.layers = result.layers;
        });

        std::printf("%-28s %9s %9s %9s %9s %10s %10s\n", "reader", "seconds", "MB/s", "× wc -l", "× peer", "peak MB",
                    "doc MB");
        std::printf("%-28s %9.3f %9.0f %9.2f %9s %10s %10s\n", "wc -l", wcSeconds, megabytes / wcSeconds, 1.0, "", "",
                    "");
        std::printf("%-28s %9.3f %9.0f %9.2f %9.2f %10.0f %10s\n", "straightforward (getline)", peer.seconds,
                    megabytes / peer.seconds, peer.seconds / wcSeconds, 1.0, peer.peakMB, "");
        std::printf("%-28s %9.3f %9.0f %9.2f %9.2f %10.0f %10s\n", "tuned line parser (mmap)", tuned.seconds,
                    megabytes / tuned.seconds, tuned.seconds / wcSeconds, peer.seconds / tuned.seconds, tuned.peakMB,
                    "");

        std::vector<unsigned> threadCounts;
        for (unsigned t : {1u, 2u, 4u, 8u})
            if (t < hardware)
                threadCounts.push_back(t);
        threadCounts.push_back(hardware);
        double oneThread = 0;
        long long segments = -1;
        for (unsigned threads : threadCounts) {
            Measurement m = measureInChild(3, [&](Measurement& out) {
                vellomar::gcode::ParseOptions options;
                options.threads = threads;
                vellomar::GCodeDocument document = vellomar::gcode::parseFile(path, kBed, kBed, options);
                out.segments = document.totalSegments;
                out.layers = document.layers.size();
                out.documentMB = documentMB(document);
            });
            if (threads == 1)
                oneThread = m.seconds;
            char label[64];
            std::snprintf(label, sizeof label, "ours, %u thread%s", threads, threads == 1 ? "" : "s");
            std::printf("%-28s %9.3f %9.0f %9.2f %9.2f %10.0f %10.0f", label, m.seconds, megabytes / m.seconds,
                        m.seconds / wcSeconds, peer.seconds / m.seconds, m.peakMB, m.documentMB);
            if (oneThread > 0 && threads > 1)
                std::printf("   speed-up over 1 thread %.2f", oneThread / m.seconds);
            std::printf("\n");
            if (segments >= 0 && m.segments != segments)
                std::printf("  !! segment count differs: %lld vs %lld\n", m.segments, segments);
            segments = m.segments;
            if (threads == threadCounts.back())
                std::printf("\nlayers %zu, segments %lld (peer: %zu layer changes, %lld moves)\n", m.layers, m.segments,
                            peer.layers, peer.segments);
        }
        std::printf("× peer is the straightforward parser's time over ours (higher is faster); × wc -l is our\n"
                    "time over wc -l's (lower is faster). Peak MB includes the file mapping (%.0f MB).\n",
                    megabytes);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gcode_bench: %s\n", error.what());
        return 1;
    }
}
