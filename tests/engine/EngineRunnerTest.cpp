/*
 * Runs small shell scripts in the place of the slicing engine and checks what EngineRunner makes
 * of their output, their way of ending and a cancellation. The fixture's script() writes such an
 * engine and its run() starts it, turns the event loop until the coroutine has ended, and returns
 * the outcome together with the lines the callback saw. A thrown exception comes back stored in
 * the outcome, where errorAs picks it out by type. The G-code checks are static functions and are
 * tested on plain files without a process. One test starts this same program again with
 * --host-engine, so it also depends on that branch of the test program's main.
 */
#include "engine/EngineRunner.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the host
// process gets the environment of the test.
extern char** environ;

namespace vellomar {
namespace {

namespace fs = std::filesystem;
using testing::errorAs;
using testing::Outcome;
using testing::writeFile;

// What one run left behind: its value or exception, and the lines in the order in which the
// callback received them.
struct EngineRun {
    Outcome<EngineRunResult> outcome;
    std::vector<std::string> lines;
    // Starts true and is only ever and-ed, so a single line delivered on another thread turns it
    // false for good. It also stays true when no line arrives.
    bool allOnMainThread = true;
};

// Fake engines are small shell scripts written into a scratch folder.
class EngineRunnerTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the names used in one test don't meet
    // those of another. Rows of a loop inside one test do share the folder.
    testing::ScratchFolder scratch;

    // Puts the body behind a #!/bin/sh line, so $0 is the path the engine was started by and $1
    // onwards are its arguments. Loops call this again with the name "engine" and rely on the new
    // body replacing the old one. The name may contain a folder.
    fs::path script(const std::string& name, const std::string& body)
    {
        const fs::path path = scratch / name;
        writeFile(path, "#!/bin/sh\n" + body, true);
        return path;
    }

    // Blocks until the run has ended, with the callbacks arriving while the event loop turns
    // inside waitForOutcome. That is why onLine may hold a reference to the local result. The
    // runner is the caller's, because some tests cancel it before the run or cancel or delete it
    // from alsoOnLine.
    EngineRun run(EngineRunner& runner, const fs::path& executable, QStringList arguments = {},
                  std::function<void(const QString&)> alsoOnLine = {})
    {
        EngineRun result;
        auto onLine = [&result, alsoOnLine](const QString& line) {
            result.lines.push_back(line.toStdString());
            result.allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
            // Comes last, so the line is already recorded when the hook cancels or deletes the
            // runner.
            if (alsoOnLine)
                alsoOnLine(line);
        };
        result.outcome = testing::waitForOutcome(runner.run(executable, arguments, output(), onLine));
        return result;
    }

    // Handed to the runner in each run, but not added to the script's arguments. A script that is
    // to write the file must be given the path as an argument of its own.
    fs::path output() const { return scratch / "out.gcode"; }
};

// Text for assertion messages. The fallback shows up when the outcome holds a value or an
// exception of another type, such as a launch error.
std::string failureText(const Outcome<EngineRunResult>& outcome)
{
    auto error = errorAs<EngineError>(outcome);
    return error ? error->what() : "(no EngineError)";
}

// A Qt message handler is a plain function pointer and can't capture anything, so the collected
// texts have to live outside the test.
std::vector<std::string> warnings;
// While this is installed, messages of other types are swallowed.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.push_back(message.toStdString());
}

TEST_F(EngineRunnerTest, LinesAreCutTrimmedAndDeliveredInOrder)
{
    // The three blank lines must vanish after trimming, and "hel" and "lo world" are written 0.2 s
    // apart but must arrive as one line. The pauses around the stderr line fix its place among the
    // stdout lines. `read` fails only at the end of input, so "stdin closed" shows that an engine
    // asking for input is not left waiting. The last piece has no line feed and is expected
    // neither in the lines nor in the log.
    const fs::path engine = script("engine", R"(printf 'first\r\n'
printf '  \n\t\n\r\n'
printf 'hel'
sleep 0.2
printf 'lo world\n'
sleep 0.1
printf 'on stderr\r\n' >&2
sleep 0.1
echo "args $#:$1|$2"
echo "env $SLIC3R_LOGLEVEL $LC_ALL"
read line || echo "stdin closed"
printf 'never ended'
)");
    EngineRunner runner;
    // The script counts two arguments only if the one with spaces and an ampersand arrives in one
    // piece and the empty one is not dropped.
    const EngineRun result = run(runner, engine, {QStringLiteral("a b & c"), QStringLiteral("")});
    ASSERT_TRUE(result.outcome.value) << failureText(result.outcome);
    const std::vector<std::string> expected{"first",           "hello world",       "on stderr",
                                            "args 2:a b & c|", "env 3 en_US.UTF-8", "stdin closed"};
    EXPECT_EQ(result.lines, expected);
    EXPECT_TRUE(result.allOnMainThread);
    EXPECT_EQ(result.outcome.value->exitCode, 0);
    // The log holds the trimmed lines, each closed by a plain line feed, and not the raw bytes
    // with their CR LF and blank lines.
    EXPECT_EQ(result.outcome.value->log,
              "first\nhello world\non stderr\nargs 2:a b & c|\nenv 3 en_US.UTF-8\nstdin closed\n");
}

TEST_F(EngineRunnerTest, InvalidUtf8BecomesReplacementCharacters)
{
    EngineRunner runner;
    // The doubled backslashes leave the octal escapes to the shell's printf. The bytes 303 251 are
    // a valid "é" and must survive, while 377 can't occur in UTF-8 and becomes U+FFFD, whose bytes
    // are EF BF BD.
    const EngineRun result = run(runner, script("engine", "printf 'caf\\303\\251 \\377!\\n'\n"));
    ASSERT_TRUE(result.outcome.value);
    EXPECT_EQ(result.lines, std::vector<std::string>{"caf\xC3\xA9 \xEF\xBF\xBD!"});
}

TEST_F(EngineRunnerTest, FailureCarriesTheLastTwelveLines)
{
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"i=1; while [ $i -le 20 ]; do echo \"line $i\"; i=$((i+1)); done\nexit 1\n",
         "The slicing engine exited with code 1.\n\nline 9\nline 10\nline 11\nline 12\nline 13\nline 14\nline 15\n"
         "line 16\nline 17\nline 18\nline 19\nline 20"},
        {"exit 1\n", "The slicing engine exited with code 1."},
        {"echo 'only line' >&2\nexit 3\n", "The slicing engine exited with code 3.\n\nonly line"},
    };
    for (const auto& row : cases) {
        EngineRunner runner;
        const EngineRun result = run(runner, script("engine", row.body));
        const auto error = errorAs<EngineError>(result.outcome);
        ASSERT_TRUE(error) << row.body;
        EXPECT_EQ(error->kind(), EngineError::Kind::failed);
        EXPECT_EQ(std::string(error->what()), row.expected);
    }
}

TEST_F(EngineRunnerTest, CrashAfterCompleteGCodeCountsAsSuccess)
{
    // The last line is what makes this complete: hasClosingBlock accepts a file that ends with it.
    // The truncated rows below stop before it.
    const std::string complete = ";HEADER\nG1 X1\n; prusaslicer_config = begin\n; layer_height = 0.2\n"
                                 "; prusaslicer_config = end\n";
    const struct {
        const char* what;
        // An empty string and no value are different cases: the first makes the script copy an
        // empty file into place, the second leaves the output path without a file.
        std::optional<std::string> gcode; // none: no file
        const char* ending;
        // A shell reports a child killed by signal n as 128 + n, so 139 stands for signal 11 and
        // 134 for signal 6. When the script kills itself, the signal's own number is expected
        // instead: 11 or 6.
        int exitCode;       // the success's exit code, or -1 for a failure
        const char* signal; // the signal the warning or the failure names
    } cases[] = {
        {"139 after complete G-code", complete, "exit 139", 139, "SIGSEGV"},
        {"SIGSEGV after complete G-code", complete, "kill -SEGV $$", 11, "SIGSEGV"},
        {"SIGABRT after complete G-code", complete, "kill -ABRT $$", 6, "SIGABRT"},
        {"134 after complete G-code", complete, "exit 134", 134, "SIGABRT"},
        {"139 after truncated G-code", std::string(";HEADER\nG1 X1\nG1 X2"), "exit 139", -1, "SIGSEGV"},
        {"139 after the closing block's first line", std::string(";HEADER\n; prusaslicer_config = begin\n"), "exit 139",
         -1, "SIGSEGV"},
        {"139 with an empty file", std::string(), "exit 139", -1, "SIGSEGV"},
        {"139 without a file", std::nullopt, "exit 139", -1, "SIGSEGV"},
        {"SIGABRT without a file", std::nullopt, "kill -ABRT $$", -1, "SIGABRT"},
    };
    for (const auto& row : cases) {
        std::error_code ignored;
        // The rows share one output path. A complete file left by an earlier row would turn the
        // rows without a file into successes.
        fs::remove(output(), ignored);
        if (row.gcode)
            writeFile(scratch / "gcode", *row.gcode);
        // The script copies the file itself, so the G-code appears during the run as it would with
        // an engine, and not before the start.
        const std::string copy = row.gcode ? "cp \"" + (scratch / "gcode").string() + "\" \"$1\"\n" : "";
        warnings.clear();
        // The handler applies to the whole process. It is put back right after the run and before
        // the assertions, because a failing ASSERT leaves the test at once and would leave the
        // collector installed.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        EngineRunner runner;
        const EngineRun result = run(runner, script("engine", "echo working\n" + copy + row.ending + "\n"),
                                     {QString::fromStdString(output().string())});
        qInstallMessageHandler(previous);
        if (row.exitCode < 0) {
            const auto error = errorAs<EngineError>(result.outcome);
            ASSERT_TRUE(error) << row.what;
            EXPECT_EQ(error->kind(), EngineError::Kind::failed) << row.what;
            EXPECT_EQ(std::string(error->what()), std::string("The slicing engine crashed (") + row.signal +
                                                      ") before the G-code was complete.\n\nworking")
                << row.what;
            // A crash that is reported as a failure must not be logged as an ignored one as well.
            EXPECT_TRUE(warnings.empty()) << row.what;
            continue;
        }
        ASSERT_TRUE(result.outcome.value) << row.what << ": " << failureText(result.outcome);
        EXPECT_EQ(result.outcome.value->exitCode, row.exitCode) << row.what;
        EXPECT_EQ(result.outcome.value->log, "working\n") << row.what;
        const std::string warning = "Warning: quenlo-slicer-engine crashed during teardown (exit " +
                                    std::to_string(row.exitCode) + " / " + row.signal +
                                    ") after writing G-code. Ignoring destructor crash.";
        // Comparing the whole list also demands that the warning comes once and that no other
        // warning was logged during the run.
        EXPECT_EQ(warnings, std::vector<std::string>{warning}) << row.what;
    }
}

TEST_F(EngineRunnerTest, OverlongLinesAndLongLogsStayBounded)
{
    // A 3 MB line without a line feed (its last kept character an "é" cut in half at 4096 bytes),
    // then 60000 short lines.
    const fs::path engine = script("engine", "head -c 4095 /dev/zero | tr '\\0' 'a'; printf '\\303\\251'\n"
                                             "head -c 3000000 /dev/zero | tr '\\0' 'b'; printf '\\n'\n"
                                             "seq 1 60000 | sed 's/^/line /'\nexit 1\n");
    EngineRunner runner;
    const EngineRun result = run(runner, engine);
    // The a's, the "é" and the three million b's form a single line, because the first line feed
    // comes after the b's. With the 60000 lines of seq that makes 60001.
    ASSERT_EQ(result.lines.size(), 60001u);
    // A cut at 4096 bytes leaves 4095 a's and the first byte of the "é". That half character must
    // be dropped, not shown as U+FFFD.
    EXPECT_EQ(result.lines.front(), std::string(4095, 'a'));
    EXPECT_EQ(result.lines.back(), "line 60000");
    const auto error = errorAs<EngineError>(result.outcome);
    ASSERT_TRUE(error);
    // Twelve lines back from 60000 is 59989, so the tail in the message stays right after far more
    // output than it shows.
    EXPECT_TRUE(std::string(error->what())
                    .ends_with("\n\nline 59989\nline 59990\nline 59991\nline 59992\nline 59993\n"
                               "line 59994\nline 59995\nline 59996\nline 59997\nline 59998\n"
                               "line 59999\nline 60000"));
}

TEST_F(EngineRunnerTest, ClosingBlockMarksCompleteGCode)
{
    // The closing line may lack its line feed or be followed by CR LF and blank lines, and it is
    // found behind 100000 other bytes. It doesn't count when a move follows it or when the line
    // begins with a second semicolon.
    const std::pair<std::string, bool> cases[] = {
        {"G1 X1\n; prusaslicer_config = end\n", true},
        {"G1 X1\n; prusaslicer_config = end", true},
        {"G1 X1\n; prusaslicer_config = end\r\n\n", true},
        {std::string(100000, ';') + "\n; prusaslicer_config = end\n", true},
        {"; prusaslicer_config = end\nG1 X1\n", false},
        {"G1 X1\n;; prusaslicer_config = end\n", false},
        {"", false},
    };
    for (const auto& [content, complete] : cases) {
        writeFile(scratch / "check.gcode", content);
        EXPECT_EQ(EngineRunner::hasClosingBlock(scratch / "check.gcode"), complete) << content.substr(0, 60);
    }
    // A missing file is answered with false, not with an exception.
    EXPECT_FALSE(EngineRunner::hasClosingBlock(scratch / "absent.gcode"));
}

TEST_F(EngineRunnerTest, CancelBeforeRunKeepsTheEngineFromStarting)
{
    const fs::path marker = scratch / "started";
    EngineRunner runner;
    // The request comes before there is a process to stop, so the runner has to remember it until
    // run() is called.
    runner.cancel();
    const EngineRun result = run(runner, script("engine", "touch \"" + marker.string() + "\"\n"));
    const auto error = errorAs<EngineError>(result.outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), EngineError::Kind::cancelled);
    EXPECT_STREQ(error->what(), "Slicing was cancelled.");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(EngineRunnerTest, CancelDuringTheRunWinsOverACleanExit)
{
    // The engine answers the termination request by exiting with 0.
    const fs::path engine = script("engine", "trap 'echo stopping; exit 0' TERM\necho started\n"
                                             "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nexit 5\n");
    // A shell runs its trap only after the current command has ended, so the script sleeps in
    // steps of 0.05 s. If the request got lost, the loop would end after about 200 × 0.05 = 10 s
    // with code 5, and the test would fail instead of hanging.
    EngineRunner runner;
    // The script prints "started" only after setting its trap, so the termination request can't
    // arrive before the trap is in place.
    const EngineRun result = run(runner, engine, {}, [&runner](const QString& line) {
        if (line == QLatin1String("started"))
            runner.cancel();
    });
    const auto error = errorAs<EngineError>(result.outcome);
    ASSERT_TRUE(error) << "the run ended without an error";
    EXPECT_EQ(error->kind(), EngineError::Kind::cancelled);
    // Output written after the cancellation is still read and delivered before the run ends.
    EXPECT_EQ(result.lines, (std::vector<std::string>{"started", "stopping"}));
}

TEST_F(EngineRunnerTest, CancelFromAnotherThreadStopsTheEngine)
{
    EngineRunner runner;
    std::unique_ptr<QThread> canceller;
    // exec replaces the shell with sleep, so the termination request reaches the sleeping process
    // itself and not a shell that waits for it. The script prints one line, so one thread is made.
    const EngineRun result = run(runner, script("engine", "echo started\nexec sleep 20\n"), {}, [&](const QString&) {
        canceller.reset(QThread::create([&runner] { runner.cancel(); }));
        canceller->start();
    });
    // The run can end before the thread's function has returned. A QThread must not be deleted
    // while it is running, and the runner it uses must still exist.
    canceller->wait();
    const auto error = errorAs<EngineError>(result.outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), EngineError::Kind::cancelled);
}

TEST_F(EngineRunnerTest, DestroyingTheRunnerEndsTheRunAsCancelled)
{
    auto* runner = new EngineRunner;
    // The runner is deleted from its own line callback while run() is still being awaited.
    // std::exchange clears the pointer first, so a further line would only delete null.
    const EngineRun result = run(*runner, script("engine", "echo started\nexec sleep 20\n"), {},
                                 [&runner](const QString&) { delete std::exchange(runner, nullptr); });
    const auto error = errorAs<EngineError>(result.outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), EngineError::Kind::cancelled);
    // Shows that the hook did run and the cancellation came from the deletion.
    EXPECT_EQ(runner, nullptr);
}

// Waits up to `seconds` for `done`; generous, so a loaded machine only makes it slower.
bool eventually(const std::function<bool()>& done, double seconds = 10)
{
    // The steady clock isn't moved by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // Looked at only after done() has said no, so the condition is tested at least once
        // however short the limit is.
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Sleeps without turning the event loop, which suits conditions that other processes bring
        // about.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(EngineRunnerTest, AKilledApplicationTakesTheEngineWithIt)
{
    // The engine notes the termination request it gets; nothing else would ever stop it.
    const fs::path pid = scratch / "engine.pid", stopped = scratch / "stopped";
    const fs::path engine =
        script("engine", "trap 'echo TERM > \"" + stopped.string() + "\"; exit 0' TERM\necho $$ > \"" + pid.string() +
                             "\"\nwhile :; do sleep 0.05; done\n");
    // Resolved here because in the new process the link is looked up afresh. The path names this
    // test program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Three arguments with "--host-engine" in the middle are what makes main run the engine
    // instead of the tests. The casts only satisfy the signature of posix_spawn.
    char* const arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--host-engine"),
                               const_cast<char*>(engine.c_str()), nullptr};
    pid_t host = 0;
    ASSERT_EQ(::posix_spawn(&host, self.c_str(), nullptr, nullptr, arguments, environ), 0);
    // The engine sets its trap before it writes its pid, so once the file has content the host can
    // be killed without the request coming too early. The shell creates the file before filling
    // it, hence the test for content and not for existence.
    ASSERT_TRUE(eventually([&] { return !testing::readFile(pid).empty(); })) << "the engine never started";
    ::kill(host, SIGKILL);
    // SIGKILL can't be caught, so the host has no chance to stop the engine itself. Waiting for it
    // removes its zombie.
    int status = 0;
    ::waitpid(host, &status, 0);
    EXPECT_TRUE(eventually([&] { return testing::readFile(stopped) == "TERM\n"; })) << "the engine ran on";
    const pid_t enginePid = static_cast<pid_t>(std::stol(testing::readFile(pid)));
    // Signal 0 delivers nothing and only asks whether the process exists. The call fails once the
    // engine is gone.
    EXPECT_TRUE(eventually([&] { return ::kill(enginePid, 0) != 0; }));
    // Ends the script's endless loop if the expectations above failed, so that it doesn't outlive
    // the tests.
    if (::kill(enginePid, 0) == 0)
        ::kill(enginePid, SIGKILL);
}

TEST_F(EngineRunnerTest, AnEngineWhosePathIsNotUtf8Starts)
{
    // An installation in a Latin-1 folder: QProcess alone would look for "caf\uFFFD".
    const fs::path engine = script("caf\xe9 engine/quenlo-slicer-engine", R"(printf '%s|%s|%s\n' "$0" "$1" "$LC_ALL")");
    EngineRunner runner;
    const EngineRun result = run(runner, engine, {QStringLiteral("first argument")});
    ASSERT_TRUE(result.outcome.value) << failureText(result.outcome);
    // Its output lines are read as UTF-8, so the path it prints shows U+FFFD for the Latin-1 byte.
    const std::string shown = (scratch / "caf\xef\xbf\xbd engine" / "quenlo-slicer-engine").string();
    // The argument and LC_ALL are printed along with the path, so a start from such a folder must
    // pass both on just as any other start does.
    EXPECT_EQ(result.lines, std::vector<std::string>{shown + "|first argument|en_US.UTF-8"});
}

TEST_F(EngineRunnerTest, LaunchFailureCarriesThePlatformDescription)
{
    // Written without the third argument that script() passes, so the file exists but can't be
    // executed.
    writeFile(scratch / "not-executable", "#!/bin/sh\n");
    for (const fs::path& executable : {scratch / "missing engine", scratch / "not-executable"}) {
        EngineRunner runner;
        const EngineRun result = run(runner, executable);
        const auto error = errorAs<EngineLaunchError>(result.outcome);
        ASSERT_TRUE(error) << executable;
        EXPECT_FALSE(std::string(error->what()).empty());
        // errorAs also matches derived types, so this shows that a launch error is not a kind of
        // EngineError. Code that catches only EngineError will not see it.
        EXPECT_FALSE(errorAs<EngineError>(result.outcome));
    }
}

TEST_F(EngineRunnerTest, OutputCheckLooksForGCodeInTheFirst16KiB)
{
    // The limit is 16384 bytes and the marker "G1" takes two. After 16382 semicolons it fills the
    // last two bytes and counts, and after 16383 its second byte lies outside. These rows also
    // show that the marker need not begin a line.
    const struct {
        const char* what;
        std::string content;
        bool passes;
    } cases[] = {
        {"only header comments", std::string(";HEADER ") + std::string(100, 'x') + "\n;HEADER end\n", true},
        {"a move", "; generated\nG1 X10 Y10\n", true},
        {"progress only", "M73 P0\n", true},
        {"plain text", "hello, this is not G-code\n", false},
        {"marker past 16 KiB", std::string(16384, ';') + "G1 X1\n", false},
        {"marker across the limit", std::string(16383, ';') + "G1 X1\n", false},
        {"marker at the limit", std::string(16382, ';') + "G1 X1\n", true},
        {"empty", "", false},
    };
    for (const auto& row : cases) {
        const fs::path file = scratch / "check.gcode";
        writeFile(file, row.content);
        if (row.passes) {
            EXPECT_NO_THROW(EngineRunner::parseGeneratedGCode(file)) << row.what;
            continue;
        }
        try {
            EngineRunner::parseGeneratedGCode(file);
            // Records the failure without leaving the loop, so the remaining rows are still
            // checked.
            ADD_FAILURE() << row.what << " passed";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Kind::missingOutput) << row.what;
        }
    }
    try {
        EngineRunner::parseGeneratedGCode(scratch / "absent.gcode");
        ADD_FAILURE() << "a missing file passed";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Kind::missingOutput);
        EXPECT_STREQ(error.what(), "The engine finished but did not write a G-code file.");
    }
    // A folder at the output path is neither a missing file nor one without G-code, and it is
    // reported with a different exception type.
    fs::create_directories(scratch / "folder.gcode");
    EXPECT_THROW(EngineRunner::parseGeneratedGCode(scratch / "folder.gcode"), FileSystemError);
}

// The errors come straight from their factory functions, without a run. The texts are compared
// word for word, so a change of wording has to be made here too.
TEST(EngineError, TextsAreTheUserFacingOnes)
{
    EXPECT_STREQ(EngineError::failed("").what(), "The slicing engine exited with an error.");
    EXPECT_STREQ(EngineError::failed("boom").what(), "boom");
    EXPECT_STREQ(EngineError::notFound().what(),
                 "The slicing engine (quenlo-slicer-engine) is missing from this installation.");
    EXPECT_EQ(EngineError::notFound().kind(), EngineError::Kind::notFound);
}

} // namespace
} // namespace vellomar
