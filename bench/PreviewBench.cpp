// The plate view on the large engine G-code (GCodeBenchFile.h) and on a 2-million-triangle model
// (ImportBenchFiles.h), in a real window: run it under an X server with OpenGL (xvfb-run -a -s
// "-screen 0 1280x1024x24" preview_bench), as is and with `taskset -c 0,1` and LP_NUM_THREADS=2.
// It prints, each next to a peer measured in the same run:
//   - parsing the file and packing its toolpath buffers (the peer of the packing is the parse),
//   - vertex and index bytes per segment (next to the straightforward layout's 64),
//   - the process's peak memory with the document and the preview on screen,
//   - frame times at rest and while the camera moves, layer scrubbing and the travel switch with the
//     geometry uploads they cause, and frames drawn while nothing changes,
//   - orbiting the model with its light copy, next to a full-detail frame of it.
//
// Usage: preview_bench [file.gcode]   (a given file skips the slicing)
// PREVIEW_BENCH_FRAMES=1 lists every moving frame, PREVIEW_BENCH_SHOT=<folder> saves the model at rest,
// PREVIEW_BENCH_MODEL_ONLY=1 skips the preview.

#include "GCodeBenchFile.h"
#include "ImportBenchFiles.h"
#include "gcode/GCodeParser.h"
#include "model/UsableCpus.h"
#include "plateview/PlateCanvas.h"
#include "plateview/ToolpathPacking.h"
#include "store/AppStore.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vellomar;

namespace {

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The peak resident size since the start or the last resetPeak(), MB.
double peakMB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct BuildFigures {
    double parseSeconds = 0, packSeconds = 0;
    double segments = 0, fullBytes = 0, reducedBytes = 0, reducedSegments = 0;
};

// Parse and pack timed in a child process, so the window's memory figures start clean.
BuildFigures measureBuild(const fs::path& path)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        BuildFigures figures;
        figures.parseSeconds = figures.packSeconds = 1e9;
        for (int run = 0; run < 2; ++run) {
            const auto parseStart = Clock::now();
            const GCodeDocument document = GCodeParser::parse(path, 235, 235);
            figures.parseSeconds = std::min(figures.parseSeconds, seconds(parseStart));
            const auto packStart = Clock::now();
            const ToolpathPacking::PackedPreview packed =
                ToolpathPacking::packDocument(document, true, usableCpuCount());
            figures.packSeconds = std::min(figures.packSeconds, seconds(packStart));
            figures.segments = figures.fullBytes = figures.reducedBytes = figures.reducedSegments = 0;
            for (const ToolpathPacking::PackedChunk& chunk : packed.full) {
                figures.segments += static_cast<double>(chunk.segments);
                figures.fullBytes += static_cast<double>(chunk.vertices.size() + chunk.indices.size());
            }
            for (const ToolpathPacking::ReducedChunk& stand : packed.reduced) {
                figures.reducedSegments += static_cast<double>(stand.chunk.segments);
                figures.reducedBytes += static_cast<double>(stand.chunk.vertices.size() + stand.chunk.indices.size());
            }
        }
        [[maybe_unused]] auto written = write(pipeEnds[1], &figures, sizeof figures);
        _exit(0);
    }
    close(pipeEnds[1]);
    BuildFigures figures;
    [[maybe_unused]] auto read = ::read(pipeEnds[0], &figures, sizeof figures);
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return figures;
}

// Frames of the window, counted on the render thread. A frame shows a change made on the GUI thread
// when its synchronisation (which blocks the GUI thread) came after the change.
struct FrameClock {
    std::atomic<int> syncs{0}, swaps{0};
    explicit FrameClock(QQuickWindow* window)
    {
        QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [this] {
                {
                    std::lock_guard lock(mutex);
                    swapsAtEachSync.push_back(swaps.load());
                }
                ++syncs;
            },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [this] { ++swaps; }, Qt::DirectConnection);
    }
    // Seconds from the change until the frame that shows it is on screen. The GUI thread runs its
    // event loop meanwhile (the frame's synchronisation needs it) and is woken by the render thread.
    template <class Change> double time(Change change)
    {
        const int syncsBefore = syncs.load();
        const auto start = Clock::now();
        change();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (syncs.load() > syncsBefore && swaps.load() > swapsAtSyncAfter(syncsBefore))
                loop.quit();
            else if (seconds(start) > 60)
                loop.quit();
        });
        poll.start();
        loop.exec();
        return seconds(start);
    }
    // The swap count at the first synchronisation after `syncsBefore` ones.
    int swapsAtSyncAfter(int syncsBefore)
    {
        std::lock_guard lock(mutex);
        return syncsBefore < static_cast<int>(swapsAtEachSync.size())
                   ? swapsAtEachSync[static_cast<std::size_t>(syncsBefore)]
                   : 1 << 30;
    }
    std::mutex mutex;
    std::vector<int> swapsAtEachSync;
};

// Resets the process's peak resident size, so a later reading covers only what follows.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Stats {
    double median = 0, maximum = 0;
};
Stats stats(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

template <class Done> void await(Done done, int timeoutMs, const char* what)
{
    if (!QTest::qWaitFor(done, timeoutMs))
        throw std::runtime_error(std::string("timed out waiting for ") + what);
}

void waitForRest(PlateCoordinator* coordinator)
{
    await([&] { return !coordinator->moving() && !coordinator->toolpathPending(); }, 600000, "the view to rest");
}

void writeText(const fs::path& path, const std::string& text, bool executable = false)
{
    std::ofstream(path) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

struct View {
    AppStore& store;
    QQuickWindow* window;
    PlateCoordinator* coordinator;
    PlateCamera* camera;
    FrameClock& frames;

    // A full-detail frame: the one drawn when the view rests after a move.
    double restFrame()
    {
        camera->orbit(1, 0);
        await([&] { return !coordinator->moving(); }, 600000, "the camera to rest");
        return frames.time([] {});
    }
};

void measurePreview(View& view, const fs::path& scratch, unsigned cpus)
{
    AppStore& store = view.store;
    PlateCoordinator* coordinator = view.coordinator;
    PlateCamera* camera = view.camera;
    FrameClock& frames = view.frames;
    store.open(scratch / "box.stl");
    await([&] { return !store.isLoadingModel(); }, 10000, "the box");
    malloc_trim(0);
    resetPeak();
    const double baseMB = peakMB();
    const auto sliceStart = Clock::now();
    store.slice();
    await([&] { return !store.isSlicing(); }, 600000, "the slice");
    if (!store.gcode())
        throw std::runtime_error("no preview: " + store.property("errorMessage").toString().toStdString());
    const double readSeconds = seconds(sliceStart);
    await([&] { return !coordinator->toolpathPending(); }, 600000, "the toolpath buffers");
    const double handedOver = seconds(sliceStart);
    frames.time([] {}); // the first frame showing the preview
    const double onScreen = seconds(sliceStart);
    // The first full-detail frame uploads the full-detail buffers.
    await([&] { return !coordinator->moving(); }, 600000, "the framing to end");
    const double firstFullFrame = frames.time([] {});
    const double previewPeakMB = peakMB();

    std::printf("\npreview in the window (1280 × 800)\n");
    std::printf("slice (a copy) and read             %7.3f s; buffers handed over after %.3f s\n", readSeconds,
                handedOver);
    std::printf("preview on screen after             %7.3f s; first full-detail frame (uploads) %.3f s\n", onScreen,
                firstFullFrame);
    std::printf("packing inside the view             %7.3f s (%u threads)\n", coordinator->lastPackSeconds(), cpus);
    std::printf("geometry handed to the renderer     %7.1f MB in %d chunks (%.2f bytes/segment)\n",
                static_cast<double>(coordinator->toolpathBytes()) / 1e6, coordinator->toolpathUploadCount(),
                static_cast<double>(coordinator->toolpathBytes()) /
                    static_cast<double>(coordinator->toolpathSegments()));
    std::printf("peak memory, document + preview     %7.0f MB (before the slice: %.0f MB)\n", previewPeakMB, baseMB);
    std::fflush(stdout);

    std::vector<double> rest, moving;
    for (int i = 0; i < 3; ++i)
        rest.push_back(view.restFrame());
    for (int i = 0; i < 30; ++i)
        moving.push_back(frames.time([&] { camera->orbit(4, 0); }));
    if (std::getenv("PREVIEW_BENCH_FRAMES"))
        for (double t : moving)
            std::printf("  toolpath frame %.3f\n", t);
    const auto restStart = Clock::now();
    await([&] { return !coordinator->moving(); }, 600000, "the camera to rest");
    frames.time([] {});
    const double restedAfter = seconds(restStart);
    const int idleBefore = frames.swaps.load();
    QTest::qWait(1000);
    const int idleFrames = frames.swaps.load() - idleBefore;

    const int uploadsBefore = coordinator->toolpathUploadCount();
    std::vector<double> scrub;
    const int layers = static_cast<int>(store.gcode()->layers.size());
    for (int i = 1; i <= 20; ++i)
        scrub.push_back(frames.time([&] { store.setLayerIndex(layers * (20 - i) / 20.0 + 1); }));
    const int scrubUploads = coordinator->toolpathUploadCount() - uploadsBefore;
    waitForRest(coordinator);
    store.setLayerIndex(layers);
    waitForRest(coordinator);
    QTest::qWait(2000); // the full-detail frame after the scrub
    waitForRest(coordinator);
    const double travelFrame = frames.time([&] { store.setShowTravel(true); });
    const int travelUploads = coordinator->toolpathUploadCount() - uploadsBefore - scrubUploads;
    const double travelRest = view.restFrame();
    store.setShowTravel(false);
    waitForRest(coordinator);

    const Stats atRest = stats(rest), whileMoving = stats(moving), scrubbing = stats(scrub);
    std::printf("\nframes                              median s    max s    × moving\n");
    std::printf("at rest, every layer                %8.3f %8.3f   %6.1f\n", atRest.median, atRest.maximum,
                atRest.median / whileMoving.median);
    std::printf("camera moving (30 frames)           %8.3f %8.3f     1.0\n", whileMoving.median, whileMoving.maximum);
    std::printf("layer scrub (20 steps)              %8.3f %8.3f   %6.1f   uploads: %d\n", scrubbing.median,
                scrubbing.maximum, scrubbing.median / whileMoving.median, scrubUploads);
    std::printf("travel switched on                  %8.3f                      uploads: %d\n", travelFrame,
                travelUploads);
    std::printf("at rest with travel                 %8.3f\n", travelRest);
    std::printf("the full-detail frame is on screen %.3f s after the last move; frames while idle for 1 s: %d\n",
                restedAfter, idleFrames);
    std::fflush(stdout);
}

void measureModel(View& view, const fs::path& stl)
{
    AppStore& store = view.store;
    PlateCoordinator* coordinator = view.coordinator;
    PlateCamera* camera = view.camera;
    FrameClock& frames = view.frames;
    // The model: the import benchmark's height field, 2,000,000 unshared triangles.
    store.closeModel();
    waitForRest(coordinator);
    malloc_trim(0);
    resetPeak();
    const auto loadStart = Clock::now();
    store.open(stl);
    await([&] { return !store.isLoadingModel(); }, 120000, "the model");
    const double loadSeconds = seconds(loadStart);
    await(
        [&] {
            const auto& rows = coordinator->objectNodeModel()->rows();
            return !rows.empty() && rows.front().movingGeometry;
        },
        120000, "the model's light copy");
    const double lightCopySeconds = seconds(loadStart);
    waitForRest(coordinator);
    frames.time([] {});
    std::vector<double> modelRest, modelMoving;
    for (int i = 0; i < 3; ++i)
        modelRest.push_back(view.restFrame());
    if (const char* shot = std::getenv("PREVIEW_BENCH_SHOT"))
        view.window->grabWindow().save(QString::fromUtf8(shot) + "/model-rest.png");
    for (int i = 0; i < 30; ++i)
        modelMoving.push_back(frames.time([&] { camera->orbit(4, 0); }));
    if (std::getenv("PREVIEW_BENCH_FRAMES"))
        for (double t : modelMoving)
            std::printf("  model frame %.3f\n", t);
    const Stats modelAtRest = stats(modelRest), modelWhileMoving = stats(modelMoving);
    std::printf("\n2,000,000-triangle model            median s    max s    × moving\n");
    std::printf("loaded after %.2f s, light copy ready after %.2f s\n", loadSeconds, lightCopySeconds);
    std::printf("at rest, full mesh                  %8.3f %8.3f   %6.1f\n", modelAtRest.median, modelAtRest.maximum,
                modelAtRest.median / modelWhileMoving.median);
    std::printf("camera moving, light copy           %8.3f %8.3f     1.0\n", modelWhileMoving.median,
                modelWhileMoving.maximum);
    std::printf("peak memory while the model is shown %7.0f MB\n", peakMB());
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const fs::path gcode = argc > 1 ? fs::path(argv[1]) : bench::sphereGCode();
        const bench::BenchFiles models = bench::benchFiles();
        const unsigned cpus = usableCpuCount();
        const char* llvmpipeThreads = std::getenv("LP_NUM_THREADS");
        std::printf("file: %s (%.1f MB), usable CPUs: %u, LP_NUM_THREADS: %s\n", gcode.c_str(),
                    static_cast<double>(fs::file_size(gcode)) / 1e6, cpus, llvmpipeThreads ? llvmpipeThreads : "unset");
        std::fflush(stdout);

        const BuildFigures build = measureBuild(gcode);
        std::printf("\nbuild (best of 2)                 seconds   × parse\n");
        std::printf("parse (GCodeParser)               %7.3f      1.00\n", build.parseSeconds);
        std::printf("pack all buffers (%2u threads)     %7.3f      %4.2f\n", cpus, build.packSeconds,
                    build.packSeconds / build.parseSeconds);
        std::printf("\nbuffers                          MB   bytes/segment   (straightforward layout: 64)\n");
        std::printf("full detail, %9.0f segments %6.0f   %6.2f\n", build.segments, build.fullBytes / 1e6,
                    build.fullBytes / build.segments);
        std::printf("stand-in,     %9.0f segments %6.0f   %6.2f per full-detail segment\n", build.reducedSegments,
                    build.reducedBytes / 1e6, build.reducedBytes / build.segments);
        std::fflush(stdout);

        // The window, with a real store whose engine hands back the benchmark file.
        QGuiApplication application(argc, argv);
        const fs::path scratch = fs::temp_directory_path() / ("vellomar-preview-bench-" + std::to_string(getpid()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            fs::create_directories(scratch / name);
            setenv(name, (scratch / name).c_str(), 1);
        }
        writeText(scratch / "engine", "#!/bin/sh\ncp '" + gcode.string() + "' \"$3\"\n", true);
        setenv("VELLOMAR_ENGINE", (scratch / "engine").c_str(), 1);
        writeText(scratch / "box.stl", "solid b\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 10 0 0\n"
                                       "vertex 0 10 0\nendloop\nendfacet\nendsolid b\n");

        AppStore store;
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue<QObject*>(&store)}});
        engine.load(QUrl::fromLocalFile(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/plateview/PlateViewWindow.qml")));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window)
            throw std::runtime_error("the plate view window did not load");
        window->resize(1280, 800);
        auto* canvas = window->findChild<PlateCanvas*>(QStringLiteral("sceneCanvas"));
        PlateCoordinator* coordinator = canvas->coordinator();
        PlateCamera* camera = coordinator->camera();
        FrameClock frames(window);
        if (!QTest::qWaitForWindowExposed(window))
            throw std::runtime_error("the window was not shown");

        View view{store, window, coordinator, camera, frames};
        // The peer of every frame: the empty bed in the same window.
        view.restFrame();
        std::vector<double> bedMoving;
        for (int i = 0; i < 20; ++i)
            bedMoving.push_back(frames.time([&] { camera->orbit(4, 0); }));
        const Stats bed = stats(bedMoving);
        std::printf("\nempty bed, camera moving (the window's fixed cost)   median %.3f s, max %.3f s\n", bed.median,
                    bed.maximum);
        if (!std::getenv("PREVIEW_BENCH_MODEL_ONLY"))
            measurePreview(view, scratch, cpus);
        measureModel(view, models.binarySTL);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_bench: %s\n", error.what());
        return 1;
    }
}
