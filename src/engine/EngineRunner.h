#pragma once
// Runs the slicing engine once as a child process, streams its output lines to a callback on the
// main thread, and turns the way it ended into a result or an EngineError. Also the static
// operations that find the engine, name output files and prepare the engine's profile directory.
//
// Locations on Linux:
// - caches folder: the XDG cache home (QStandardPaths::GenericCacheLocation), else the temp folder;
// - application-support folder: the XDG data home (GenericDataLocation), else the temp folder;
// - resource directory: <executable's folder>/../share/vellomar-slicer when that exists (installed),
//   else <executable's folder>/resources when that exists (build tree); otherwise none;
// - application bundle root: none (Linux has no application bundles), so the bundle candidates
//   are always absent.

#include "engine/EngineError.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

class QProcess;

namespace vellomar {

class EngineRunner : public QObject {
    Q_OBJECT

public:
    explicit EngineRunner(QObject* parent = nullptr);
    // Destroying a runner during a run kills the engine; a waiting run() then ends with cancelled().
    ~EngineRunner() override;

    // The engine executable: $VELLOMAR_ENGINE when it names an executable file, else the first
    // executable file among <executable's folder>/quenlo-slicer-engine,
    // <resource directory>/engine/quenlo-slicer-engine, <bundle root>/Contents/MacOS/quenlo-slicer-engine
    // and <current folder>/build/engine/quenlo-slicer-engine. None when nothing is found.
    static std::optional<std::filesystem::path> locateEngine();

    // <caches>/Vellomar Slicer/<named with "/" replaced by "-">.gcode; the folder is created
    // (failures ignored). Never fails.
    static std::filesystem::path outputURL(std::string_view named);

    // Prepares and returns <application support>/Vellomar Slicer/Engine: a "PrusaSlicer.ini" that
    // enables the AnkerMake printers and filaments (rewritten unless it still holds the three marker
    // texts) and vendor/Anker.ini (+ Anker.idx) refreshed from the first profile source that has an
    // Anker.ini, with Anker-TPU.ini appended. Every file-system failure is skipped. Never fails.
    static std::filesystem::path engineDataDirectory();

    // Runs `executable` with `arguments` (unchanged), the application's environment plus
    // SLIC3R_LOGLEVEL=3 and LC_ALL=en_US.UTF-8, and standard input from /dev/null. Every non-blank
    // output line of either stream, trimmed, is passed to `onLine` on the main thread, in order,
    // through the event loop (never from inside run()). Must be called on the runner's thread, at
    // most once per runner.
    // Returns on exit status 0, or on 11 / 139 (a crash in teardown) when the output passes
    // parseGeneratedGCode; a system-log warning notes the crash.
    // Throws EngineError::cancelled() after cancel(), EngineError::missingOutput() for 11 / 139
    // without a G-code file, EngineError::failed() with the code and the last 12 lines for any other
    // status, and EngineLaunchError when the executable cannot be started.
    QCoro::Task<EngineRunResult> run(std::filesystem::path executable, QStringList arguments,
                                     std::filesystem::path output, std::function<void(const QString& line)> onLine);

    // Asks the engine to stop (SIGTERM); the run then ends with cancelled() whatever its exit
    // status. Before run() it keeps the engine from being started. Callable from any thread.
    void cancel();

    // Checks that the engine wrote a plausible G-code file: it exists, is not empty and its first
    // 16 KiB hold one of "G1", "G0", "G21", "G90", ";HEADER", "M73". Throws
    // EngineError::missingOutput() otherwise, FileSystemError when it cannot be read.
    static void parseGeneratedGCode(const std::filesystem::path& at);

private:
    class RunState;

    void terminateProcess();

    std::mutex lock_; // guards cancelled_ and the read of process_ in cancel()
    bool cancelled_ = false;
    QProcess* process_ = nullptr; // child of this runner once run() has created it
    std::shared_ptr<RunState> state_;
};

} // namespace vellomar
