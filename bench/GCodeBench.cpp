// Reads a large G-code file written by the real slicing core and prints, in one run:
//   - the time of `wc -l` on it (the floor: one pass over the bytes), as a whole process,
//   - a straightforward single-threaded line parser (std::getline, std::from_chars per word) and a
//     tuned one (memchr over the mapped file) as the peers,
//   - our reader at 1, 2, 4, 8 and all usable CPUs' threads, and with the thread count it picks
//     itself, as the application runs it,
// each warm (best of a few runs in a forked child) and in a fresh process (the median of new
// processes, timed as a whole like wc -l), with the fresh process's peak memory against the
// document it holds. The file (a 140 mm sphere at 0.1 mm layers, about 290 MB) is sliced on the
// first run and cached (GCodeBenchFile.h). Run it under `taskset -c 0,1` for the figures of a
// two-CPU machine.
//
// Usage: gcode_bench [file.gcode]   (a given file skips the slicing)

#include "FreshProcess.h"
#include "GCodeBenchFile.h"
#include "gcode/GCodeParser.h"
#include "gcode/detail/GCodeParserOptions.h"
#include "model/MappedFile.h"
#include "model/UsableCpus.h"
#include "support/RunQuietly.h"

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

// A child's work, in a fresh process: one read by `reader` ("getline", "tuned", or "ours" with a
// thread count, 0 = its own choice). Prints the seconds, the segments and the document's MB.
int runAsChild(const std::string& reader, unsigned threads, const fs::path& path)
{
    const auto start = Clock::now();
    long long segments = 0;
    double document = 0;
    if (reader == "getline") {
        segments = static_cast<long long>(straightforwardParse(path).segments);
    } else if (reader == "tuned") {
        segments = static_cast<long long>(tunedParse(path).segments);
    } else if (reader == "ours") {
        vellomar::gcode::ParseOptions options;
        options.threads = threads;
        const vellomar::GCodeDocument parsed = vellomar::gcode::parseFile(path, kBed, kBed, options);
        segments = parsed.totalSegments;
        document = documentMB(parsed);
    } else {
        return 2;
    }
    std::printf("%.6f %lld %.3f\n", std::chrono::duration<double>(Clock::now() - start).count(), segments, document);
    return 0;
}

constexpr int kFreshRuns = 5;

vellomar::bench::ChildRun fresh(const std::string& reader, unsigned threads, const fs::path& path)
{
    return vellomar::bench::medianOfChildren({"self", "--child", reader, std::to_string(threads), path.string()},
                                             kFreshRuns, 0, true);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--child")
        return runAsChild(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4]);
    try {
        fs::path path = argc > 1 ? fs::path(argv[1]) : vellomar::bench::sphereGCode();
        const double megabytes = double(fs::file_size(path)) / 1e6;
        const unsigned usable = vellomar::usableCpuCount();
        std::printf("file: %s\nsize: %.1f MB, usable CPUs: %u (shared machine: read the ratios)\n\n", path.c_str(),
                    megabytes, usable);

        // Warm the page cache, then time wc -l as a whole process: the floor for both columns.
        vellomar::testing::runQuietly({"cat", path.string()});
        const double wcSeconds =
            vellomar::bench::medianOfChildren({"wc", "-l", path.string()}, kFreshRuns, 0, true).wallSeconds;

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
        const vellomar::bench::ChildRun peerFresh = fresh("getline", 0, path);
        const vellomar::bench::ChildRun tunedFresh = fresh("tuned", 0, path);

        std::printf("Warm: best of 2–3 runs in a forked child. Fresh: median of %d new processes, each timed as a\n"
                    "whole process like wc -l. Peak: the fresh process's peak resident set, the file's pages\n"
                    "included; over doc: peak minus the document, as a share of the file.\n\n",
                    kFreshRuns);
        std::printf("%-28s %8s %8s %9s %9s %8s %8s %8s\n", "reader", "warm s", "fresh s", "fresh×wc", "× peer",
                    "peak MB", "doc MB", "over doc");
        std::printf("%-28s %8s %8.3f %9.2f %9s\n", "wc -l", "", wcSeconds, 1.0, "");
        std::printf("%-28s %8.3f %8.3f %9.2f %9.2f %8.0f\n", "straightforward (getline)", peer.seconds,
                    peerFresh.wallSeconds, peerFresh.wallSeconds / wcSeconds, 1.0, peerFresh.peakMB);
        std::printf("%-28s %8.3f %8.3f %9.2f %9.2f %8.0f\n", "tuned line parser (mmap)", tuned.seconds,
                    tunedFresh.wallSeconds, tunedFresh.wallSeconds / wcSeconds,
                    peerFresh.wallSeconds / tunedFresh.wallSeconds, tunedFresh.peakMB);
        const double bestPeer = std::min(peerFresh.wallSeconds, tunedFresh.wallSeconds);

        std::vector<unsigned> threadCounts;
        for (unsigned t : {1u, 2u, 4u, 8u})
            if (t < usable)
                threadCounts.push_back(t);
        threadCounts.push_back(usable);
        threadCounts.push_back(0); // the reader's own choice, as the application runs it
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
            const vellomar::bench::ChildRun f = fresh("ours", threads, path);
            if (threads == 1)
                oneThread = f.wallSeconds;
            char label[64];
            if (threads == 0)
                std::snprintf(label, sizeof label, "ours, its own choice");
            else
                std::snprintf(label, sizeof label, "ours, %u thread%s", threads, threads == 1 ? "" : "s");
            std::printf("%-28s %8.3f %8.3f %9.2f %9.2f %8.0f %8.0f %7.0f%%", label, m.seconds, f.wallSeconds,
                        f.wallSeconds / wcSeconds, bestPeer / f.wallSeconds, f.peakMB, m.documentMB,
                        100 * (f.peakMB - m.documentMB) / megabytes);
            if (oneThread > 0 && threads != 1)
                std::printf("   ×%.2f over 1 thread", oneThread / f.wallSeconds);
            std::printf("\n");
            if (segments >= 0 && m.segments != segments)
                std::printf("  !! segment count differs: %lld vs %lld\n", m.segments, segments);
            segments = m.segments;
            if (threads == 0)
                std::printf("\nlayers %zu, segments %lld (peer: %zu layer changes, %lld moves)\n", m.layers, m.segments,
                            peer.layers, peer.segments);
        }
        std::printf("× peer is the faster peer's fresh time over ours (higher is faster); fresh×wc is our fresh\n"
                    "time over wc -l's (lower is faster). Aims: fresh×wc at most 2.5 on 16 CPUs, over doc at\n"
                    "most 25%%, at least 2× the best peer on 2 CPUs and 3× on 16.\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gcode_bench: %s\n", error.what());
        return 1;
    }
}
