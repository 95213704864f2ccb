// Packaging a plate of about 2 million triangles, against the engine's time to slice that plate;
// then whole headless slices against the bare slicing core.
//
//   engine_bench [--triangles N] [--own-corners] [--no-slice] [--pairs N] [--app PATH] [--slices-only]
//
// --own-corners stores the dome the way the STL readers deliver meshes (three own vertices per
// triangle), the largest package for a triangle count. The packaging figures are warm (in this
// process, after the same work has run once) and fresh (the median of new processes, each
// building the plate and writing it once, as the application does). The last table runs the
// command line (`vellomar-slicer --headless --slice MODEL`) and the bare core on the same model with
// the same flattened configuration (the one the engine wrapper hands the core, caught on a first
// run), in turn, pair by pair: a 140 mm sphere and a small screw. Run it under `taskset -c 0,1`
// for the figures of a two-CPU machine. --app names another build's application for that table
// (an earlier version, say), --slices-only runs that table alone.

#include "../BenchModels.h"
#include "../FreshProcess.h"
#include "engine/EngineCommandLine.h"
#include "engine/EngineRunner.h"
#include "model/UsableCpus.h"
#include "package/PackageArchive.h"
#include "package/ParallelDeflate.h"
#include "package/SceneBuilder.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace vellomar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A dome (half a UV sphere, radius 50 mm) on a flat disc, with about `triangles` triangles. The flat
// base gives the engine a first layer to print. With `ownCorners` every triangle gets its own three
// vertices, the way the STL readers deliver meshes; otherwise neighbouring triangles share them.
std::shared_ptr<MeshData> dome(std::size_t triangles, bool ownCorners)
{
    const int segments = std::max(8, static_cast<int>(std::sqrt(triangles / 2.0)));
    const int rings = std::max(4, static_cast<int>((triangles - segments) / (2.0 * segments)) + 1);
    constexpr float radius = 50;
    auto mesh = std::make_shared<MeshData>();
    mesh->positions.push_back({0, 0, radius}); // the pole
    for (int ring = 1; ring <= rings; ++ring) {
        for (int segment = 0; segment < segments; ++segment) {
            const double theta = M_PI / 2 * ring / rings, phi = 2 * M_PI * segment / segments;
            mesh->positions.push_back({static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                       static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                                       ring == rings ? 0.0f : static_cast<float>(radius * std::cos(theta))});
        }
    }
    const auto centre = static_cast<std::uint32_t>(mesh->positions.size());
    mesh->positions.push_back({0, 0, 0});
    auto at = [&](int ring, int segment) -> std::uint32_t {
        return ring == 0 ? 0 : static_cast<std::uint32_t>(1 + (ring - 1) * segments + segment % segments);
    };
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        mesh->indices.insert(mesh->indices.end(), {a, b, c});
    };
    for (int ring = 0; ring < rings; ++ring) {
        for (int segment = 0; segment < segments; ++segment) {
            if (ring > 0)
                add(at(ring, segment), at(ring + 1, segment), at(ring, segment + 1));
            add(at(ring + 1, segment), at(ring + 1, segment + 1), at(ring, segment + 1));
        }
    }
    for (int segment = 0; segment < segments; ++segment) // the base, facing down
        add(centre, at(rings, segment + 1), at(rings, segment));
    if (ownCorners) {
        std::vector<Vec3f> corners;
        corners.reserve(mesh->indices.size());
        for (std::uint32_t& index : mesh->indices) {
            corners.push_back(mesh->positions[index]);
            index = static_cast<std::uint32_t>(corners.size() - 1);
        }
        mesh->positions = std::move(corners);
    }
    mesh->normals.assign(mesh->positions.size(), Vec3f{0, 0, 1});
    mesh->minBound = {-radius, -radius, 0};
    mesh->maxBound = {radius, radius, radius};
    return mesh;
}

QCoro::Task<bool> slice(const fs::path& engine, QStringList arguments, fs::path gcode)
{
    EngineRunner runner;
    try {
        co_await runner.run(engine, std::move(arguments), gcode, [](const QString&) {});
        co_return true;
    } catch (const std::exception& error) {
        std::printf("slice failed: %s\n", error.what());
        co_return false;
    }
}

// A child's work: build the plate and write its package once, timed; prints the seconds.
int packageInAFreshProcess(std::size_t triangles, bool ownCorners, const fs::path& output)
{
    SceneObject object;
    object.id = Uuid::generate();
    object.name = "dome";
    object.mesh = dome(triangles, ownCorners);
    const auto start = Clock::now();
    SceneBuilder::write({object}, *PrinterPreset::find("m5"), output);
    std::printf("%.6f\n", secondsSince(start));
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The command line against the bare core on one model: the flattened configuration the wrapper
// gives the core is caught by a stand-in core on a first run, then both run in turn.
void sliceAgainstTheCore(const char* label, const fs::path& model, const fs::path& scratch, int pairs,
                         const std::string& app)
{
    const fs::path config = scratch / "flat.ini";
    const fs::path catcher = scratch / "catching-core";
    {
        std::ofstream script(catcher);
        script << "#!/bin/sh\nprevious=\nfor a in \"$@\"; do\n  [ \"$previous\" = --load ] && cp \"$a\" '"
               << config.string() << "'\n  previous=$a\ndone\nexec prusa-slicer \"$@\"\n";
    }
    fs::permissions(catcher, fs::perms::owner_all, fs::perm_options::add);
    fs::remove(config);
    const bench::ChildRun caught =
        bench::runChild({"env", "VELLOMAR_CORE=" + catcher.string(), app, "--headless", "--slice", model.string()});
    if (caught.status != 0 || !fs::exists(config)) {
        std::printf("%-16s the command line failed (status %d)\n", label, caught.status);
        return;
    }
    std::vector<double> headless, bare, ratios;
    // One run of each first, not counted: page cache, and the wrapper's cache of the core's keys.
    for (int i = -1; i < pairs; ++i) {
        const bench::ChildRun ours = bench::runChild({app, "--headless", "--slice", model.string()});
        const bench::ChildRun core =
            bench::runChild({"env", "LC_ALL=C.UTF-8", "prusa-slicer", "--export-gcode", "--load", config.string(),
                             "--output", (scratch / "bare.gcode").string(), model.string()});
        if (ours.status != 0 || core.status != 0) {
            std::printf("%-16s a run failed (status %d, core %d)\n", label, ours.status, core.status);
            return;
        }
        if (i < 0)
            continue;
        headless.push_back(ours.wallSeconds);
        bare.push_back(core.wallSeconds);
        ratios.push_back(ours.wallSeconds / core.wallSeconds);
    }
    std::printf("%-16s %10.3f %10.3f %8.3f   (ratios %.3f–%.3f)\n", label, median(headless), median(bare),
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "--package-child"))
        return packageInAFreshProcess(std::strtoull(argv[2], nullptr, 10), !std::strcmp(argv[3], "1"), argv[4]);
    QCoreApplication application(argc, argv);
    std::size_t triangles = 2'000'000;
    bool runEngine = true;
    bool ownCorners = false;
    int pairs = 3;
    std::string app = VELLOMAR_BENCH_APP;
    bool slicesOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--triangles") && i + 1 < argc)
            triangles = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--own-corners"))
            ownCorners = true;
        else if (!std::strcmp(argv[i], "--no-slice"))
            runEngine = false;
        else if (!std::strcmp(argv[i], "--pairs") && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--app") && i + 1 < argc)
            app = argv[++i];
        else if (!std::strcmp(argv[i], "--slices-only"))
            slicesOnly = true;
    }

    const fs::path models = bench::cacheDirectory(); // before the cache folder is moved below
    const fs::path scratch = fs::temp_directory_path() / "vellomar-engine-bench";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    fs::current_path(VELLOMAR_BENCH_SOURCE_DIR); // where the profile bundle is found

    // Whole slices from the command line against the bare core, in fresh processes.
    const auto slices = [&] {
        fs::create_directories(models);
        const fs::path sphere = models / "sphere140.stl", screw = models / "screw-m8x16.stl";
        if (!fs::exists(sphere))
            bench::writeSphere(sphere, 720, 360);
        if (!fs::exists(screw))
            bench::writeScrew(screw);
        std::printf("\nheadless slice against the bare core, same model and flattened configuration, %d pairs,\n"
                    "%u usable CPUs (wall s, medians; aims: at most 1.10 for the sphere, 1.30 for the screw):\n",
                    pairs, usableCpuCount());
        std::printf("%-16s %10s %10s %8s\n", "model", "headless", "bare core", "ratio");
        sliceAgainstTheCore("140 mm sphere", sphere, scratch, pairs, app);
        sliceAgainstTheCore("M8 screw", screw, scratch, pairs, app);
    };
    if (slicesOnly) {
        slices();
        fs::remove_all(scratch);
        return 0;
    }

    SceneObject object;
    object.id = Uuid::generate();
    object.name = "dome";
    object.mesh = dome(triangles, ownCorners);
    object.settings.layerHeight = 0.3;
    const std::vector<SceneObject> plate{object};
    const PrinterPreset& printer = *PrinterPreset::find("m5");
    std::printf("plate: %zu triangles, %zu vertices; %u usable CPUs (shared machine: read the ratios)\n",
                object.mesh->triangleCount(), object.mesh->positions.size(), usableCpuCount());

    const auto items = SceneBuilder::printable(plate);
    auto start = Clock::now();
    const std::string model = SceneBuilder::makeModelXML(items, printer);
    const double modelSeconds = secondsSince(start);
    std::printf("makeModelXML: %.3f s, %.1f MB text, %.0f MB/s\n", modelSeconds, model.size() / 1e6,
                model.size() / 1e6 / modelSeconds);

    const fs::path gcode = EngineRunner::outputURL("dome");
    fs::path package = gcode;
    package.replace_extension("3mf");

    // The model part's deflate alone, on one thread and on every hardware thread.
    for (unsigned threads : {1u, usableCpuCount()}) {
        start = Clock::now();
        const auto compressed = ParallelDeflate::compress(model, {.level = 1, .threads = threads});
        const double seconds = secondsSince(start);
        std::printf("deflate 1 in 1 MiB blocks, %2u threads: %.3f s, %.1f MB, %.0f MB/s of model text\n", threads,
                    seconds, compressed.size / 1e6, model.size() / 1e6 / seconds);
    }

    // The archive alone for each compression of the model part, from the same text.
    for (auto [name, compression] : {std::pair{"store", PackageArchive::Compression::none},
                                     std::pair{"deflate 1", PackageArchive::Compression::fast},
                                     std::pair{"deflate 6", PackageArchive::Compression::standard}}) {
        const PackageArchive::Entry entries[] = {{"3D/", {}, compression}, {"3D/3dmodel.model", model, compression}};
        start = Clock::now();
        PackageArchive::write(scratch / "compare.3mf", entries);
        const double seconds = secondsSince(start);
        std::printf("archive only, %-9s: %.3f s, %.1f MB file, %.0f MB/s of model text\n", name, seconds,
                    fs::file_size(scratch / "compare.3mf") / 1e6, model.size() / 1e6 / seconds);
    }
    fs::remove(scratch / "compare.3mf");

    start = Clock::now();
    SceneBuilder::write(plate, printer, package);
    const double packageSeconds = secondsSince(start);
    const double packageMB = fs::file_size(package) / 1e6;
    std::printf("SceneBuilder::write: %.3f s, %.1f MB package (%.0f MB/s of package, %.0f MB/s of model text)\n",
                packageSeconds, packageMB, packageMB / packageSeconds, model.size() / 1e6 / packageSeconds);
    const bench::ChildRun freshWrite =
        bench::medianOfChildren({"self", "--package-child", std::to_string(triangles), ownCorners ? "1" : "0",
                                 (scratch / "fresh.3mf").string()},
                                5, 0, false);
    std::printf("SceneBuilder::write in a fresh process (median of 5): %.3f s, %.2f × the warm figure\n",
                freshWrite.reportedSeconds, freshWrite.reportedSeconds / packageSeconds);

    const fs::path engine = VELLOMAR_BENCH_ENGINE_WRAPPER;
    if (!runEngine || !fs::exists(engine)) {
        std::printf("engine: not run (%s)\n", runEngine ? "wrapper not built" : "--no-slice");
        return 0;
    }
    const unsigned threads = usableCpuCount();
    const QStringList arguments =
        engineArguments(gcode, EngineRunner::engineDataDirectory(), printer, SliceSettings::printProfile(printer, 0.3),
                        FilamentPreset::all().front(), threads, false, 2500, package);
    start = Clock::now();
    const bool sliced = QCoro::waitFor(slice(engine, arguments, gcode));
    const double engineSeconds = secondsSince(start);
    if (!sliced)
        return 1;
    std::printf("engine slice (%u threads): %.3f s\n", threads, engineSeconds);
    std::printf("packaging / engine: %.3f (aim: below 0.1)\n", packageSeconds / engineSeconds);

    slices();
    fs::remove_all(scratch);
    return 0;
}
