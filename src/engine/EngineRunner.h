#pragma once
// Runs the slicing engine once as a child process, streams its output lines to a callback on the
// main thread, and turns the way it ended into a result or an EngineError. Also the static
// operations that find the engine, name output files and prepare the engine's profile directory.
//
// Locations on Linux:
// - caches folder: the XDG cache home (UserFolders::cacheHome);
// - application-support folder: the XDG data home (UserFolders::dataHome);
// - resource directory: in an installed copy <executable's folder>/../lib/vellomar-slicer for the
//   engine and <executable's folder>/../share/vellomar-slicer for the profile bundle, each when it
//   exists; else <executable's folder>/resources when that exists (build tree); else, for the
//   window program, which runs from the programs folder itself, that folder and the data folder
//   under its prefix (or beside it in a build tree); otherwise none.
//   The executable's folder is the real one (/proc/self/exe), so a symbolic link to the executable
//   finds the copy it points at.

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
    // <resource directory>/engine/quenlo-slicer-engine and
    // <current folder>/build/engine/quenlo-slicer-engine. None when nothing is found.
    static std::optional<std::filesystem::path> locateEngine();

    // A program of the application's own in the resource directory's programs folder (the window
    // program, say), when it is an executable file there.
    static std::optional<std::filesystem::path> applicationProgram(std::string_view name);

    // <caches>/Vellomar Slicer/<stem>.gcode, the folder created (failures ignored). The stem is
    // `named` with "/" replaced by "-", control characters and leading dots by "_", bytes that are
    // not UTF-8 by U+FFFD, and cut at a character boundary so that every name made from it (up to
    // ".<stem>.gcode.lock") fits the folder's NAME_MAX. Throws UserFolders::NoHomeError when there
    // is no caches folder (no XDG_CACHE_HOME and no home).
    static std::filesystem::path outputURL(std::string_view named);

    // Prepares and returns <application support>/Vellomar Slicer/Engine: a "PrusaSlicer.ini" that
    // enables the AnkerMake printers and filaments (rewritten unless it still holds the three marker
    // texts) and vendor/Anker.ini (+ Anker.idx) refreshed from the first profile source that has an
    // Anker.ini, with Anker-TPU.ini appended. Every file-system failure is skipped. Throws
    // UserFolders::NoHomeError when there is no application-support folder.
    static std::filesystem::path engineDataDirectory();

    // Runs `executable` with `arguments` (unchanged), the application's environment plus
    // SLIC3R_LOGLEVEL=3 and LC_ALL=en_US.UTF-8, and standard input from /dev/null. Every non-blank
    // output line of either stream, trimmed, is passed to `onLine` on the main thread, in order,
    // through the event loop (never from inside run()). Must be called on the runner's thread, at
    // most once per runner; the engine is sent SIGTERM when that thread ends, so a killed
    // application never leaves it running.
    // Returns on exit status 0, or after a crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL: the
    // engine died of it, or exited with 128 + it, or with 11) when the output is complete
    // (hasClosingBlock): the core is known to crash in teardown. A system-log warning notes it.
    // Throws EngineError::cancelled() after cancel(); EngineError::failed() saying the engine
    // crashed, with the last 12 lines, for a crash before the G-code was complete, and with the code
    // and the last 12 lines for any other status; EngineLaunchError when the executable cannot be
    // started. Each output line is kept up to 4 KiB (the rest of a longer line is dropped), the log
    // up to its last 256 KiB of lines.
    QCoro::Task<EngineRunResult> run(std::filesystem::path executable, QStringList arguments,
                                     std::filesystem::path output, std::function<void(const QString& line)> onLine);

    // Asks the engine to stop (SIGTERM); the run then ends with cancelled() whatever its exit
    // status. Before run() it keeps the engine from being started. Callable from any thread.
    void cancel();

    // Checks that the engine wrote a plausible G-code file: it exists, is not empty and its first
    // 16 KiB hold one of "G1", "G0", "G21", "G90", ";HEADER", "M73". Throws
    // EngineError::missingOutput() otherwise, FileSystemError when it cannot be read.
    static void parseGeneratedGCode(const std::filesystem::path& at);

    // Whether the G-code file ends with the core's closing block (its last line is
    // "; prusaslicer_config = end"): the core writes it last, so a file without it was cut short.
    static bool hasClosingBlock(const std::filesystem::path& at);

private:
    class RunState;

    void terminateProcess();

    std::mutex lock_; // guards cancelled_ and the read of process_ in cancel()
    bool cancelled_ = false;
    QProcess* process_ = nullptr; // child of this runner once run() has created it
    std::shared_ptr<RunState> state_;
};

} // namespace vellomar
