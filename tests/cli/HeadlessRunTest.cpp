// Command-line slicing driven in-process: usage errors, the summary forms and the options reaching
// the engine's command line.
#include "StoreTestSupport.h"

#include "cli/HeadlessRun.h"
#include "engine/EngineRunner.h"
#include "model/UsableCpus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <sstream>

#include <unistd.h>

using namespace vellomar;
using namespace vellomar::testing;

namespace {

// What one run leaves behind. json() parses the output again on each call and gives an empty
// object when the output is not a JSON object, so a failed parse shows up as missing keys, not as
// an error of its own.
struct HeadlessResult {
    int exitCode;
    QString out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// Runs the command line on raw argument bytes.
HeadlessResult headless(const std::vector<std::string>& arguments)
{
    // The program name takes index 0 as in a real argv, and --headless is added here, so the tests
    // list only what follows it.
    std::vector<std::string> all{"vellomar-slicer", "--headless"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int code = runHeadless(all, outStream, errStream);
    return {code, out, err};
}

// Encodes each argument as UTF-8, so a file name that is not valid UTF-8 has to go through the
// byte overload instead.
HeadlessResult headless(const QStringList& arguments)
{
    std::vector<std::string> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(argument.toStdString());
    return headless(bytes);
}

// Reads the path's bytes as UTF-8, which suits only names that are valid UTF-8.
QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

TEST(HeadlessRun, BadUsageExitsWithTwo)
{
    const auto model = text(writeBox(freshFolder("usage") / "cube.stl", 10, 10, 10));
    // A real model goes with each case but the last, so the option is what gets refused: 2.5, for
    // one, is a number but not a whole one. The last case asks for a slice and names no model.
    const QStringList cases[] = {
        {QStringLiteral("--bogus"), model},
        {QStringLiteral("--infill"), QStringLiteral("lots"), model},
        {QStringLiteral("--printer"), QStringLiteral("m7"), model},
        {QStringLiteral("--price"), QStringLiteral("12.345,6.7"), model},
        {QStringLiteral("--price"), QStringLiteral("250000"), model},
        {QStringLiteral("--threads"), QStringLiteral("2.5"), model},
        {QStringLiteral("--slice")},
    };
    for (const QStringList& arguments : cases) {
        const HeadlessResult run = headless(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("Usage:"))) << run.err.toStdString();
        // The complaint goes to the error stream alone, so a script reading standard output gets
        // nothing from a refused run.
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(HeadlessRun, JsonSummaryListsTheObjects)
{
    const auto folder = freshFolder("summary");
    // The two names pin how an object is named: only the last extension goes, in either case, so
    // "Part One.STL" gives "Part One" and "b.obj.stl" gives "b.obj".
    const HeadlessResult run = headless({QStringLiteral("--json"), text(writeBox(folder / "Part One.STL", 10, 20, 30)),
                                         text(writeBox(folder / "b.obj.stl", 5, 5, 5))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject json = run.json();
    // isNull() is false for a missing key, so "slice" and "error" must both be present with an
    // explicit null.
    EXPECT_TRUE(json["slice"].isNull());
    EXPECT_TRUE(json["error"].isNull());
    const QJsonArray objects = json["objects"].toArray();
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0]["name"].toString(), QStringLiteral("Part One"));
    // Six faces of two triangles each.
    EXPECT_EQ(objects[0]["triangles"].toInt(), 12);
    EXPECT_EQ(objects[0]["size"].toArray(), (QJsonArray{10.0, 20.0, 30.0}));
    EXPECT_EQ(objects[0]["fileSize"].toInteger(), static_cast<qint64>(boxSTL(10, 20, 30).size()));
    EXPECT_EQ(objects[1]["name"].toString(), QStringLiteral("b.obj"));
}

TEST(HeadlessRun, FailureGivesTheErrorAndExitOne)
{
    const auto folder = freshFolder("failure");
    const HeadlessResult run = headless({QStringLiteral("--json"), text(folder / "missing.stl")});
    EXPECT_EQ(run.exitCode, 1);
    const QJsonObject json = run.json();
    EXPECT_TRUE(json["objects"].toArray().isEmpty());
    // This has to stop the test: a missing error would read as an empty string, and the endsWith
    // check below accepts that for whatever was printed.
    ASSERT_TRUE(json["error"].isString());
    EXPECT_TRUE(run.err.trimmed().endsWith(json["error"].toString()));

    // part.step is never written, yet the answer is about the format and not about a missing file,
    // so the name alone decides the refusal.
    const HeadlessResult refused = headless({text(folder / "part.step")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("“part.step” isn’t a supported model.")));
}

TEST(HeadlessRun, OptionsReachTheEngineAndStagesArePrinted)
{
    const auto folder = freshFolder("options");
    // The fake engine stands in for the real one and records its arguments in the folder, one per
    // line, where the test reads them back.
    ScopedEnvironment engine("VELLOMAR_ENGINE", writeFakeEngine(folder, {.layers = 4}).string());
    const HeadlessResult run =
        headless({QStringLiteral("--slice"), QStringLiteral("--printer"), QStringLiteral("m5c"),
                  QStringLiteral("--filament"), QStringLiteral("petg"), QStringLiteral("--brim"),
                  QStringLiteral("--acceleration"), QStringLiteral("3000"), QStringLiteral("--threads"),
                  QString::number(usableCpuCount()), QStringLiteral("--layer-height"), QStringLiteral("0.3"),
                  QStringLiteral("--speed"), QStringLiteral("1.5"), text(writeBox(folder / "cube.stl", 20, 20, 20))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Compares the start of the error stream as one text, so the stages must come in this order
    // with nothing before or between them.
    EXPECT_TRUE(run.err.startsWith(
        QStringLiteral("Preparing build plate\nSlicing\nGenerating perimeters\nReading toolpaths\n")))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Layers: 4\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Estimated time: 1m 30s\n"))) << run.out.toStdString();

    std::vector<std::string> arguments;
    std::istringstream stream(readFile(folder / "arguments"));
    for (std::string line; std::getline(stream, line);)
        arguments.push_back(line);
    // The checks below go by position, so the count is pinned first. Adding or dropping an engine
    // argument shifts the positions, and engineThreads further down relies on the same 39 lines
    // and on index 15.
    ASSERT_EQ(arguments.size(), 39u);
    EXPECT_EQ(arguments[6], "AnkerMake M5C (0.4 mm nozzle)");
    EXPECT_EQ(arguments[8], "Fast - M5C (0.4 mm nozzle) @ANKER"); // 0.3 mm layers
    EXPECT_EQ(arguments[10], "Generic PETG @ANKER");
    // The usable count is the highest value --threads accepts, so this case is valid on machines
    // of different sizes.
    EXPECT_EQ(arguments[15], std::to_string(usableCpuCount()));
    EXPECT_EQ(arguments[19], "5");
    EXPECT_EQ(arguments[21], "3000");
}

// The window keeps one processor free (usable − 1); without a window the engine gets them all,
// unless --threads says otherwise. Two allowed processors tell the two apart.
TEST(HeadlessRun, TheEngineGetsEveryUsableProcessorUnlessThreadsSaysOtherwise)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    // The original mask is kept for the end of the test, where it is put back.
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "needs two allowed processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the two lowest allowed processors: from 3, 5 and 7 it takes 3 and 5. The loop has no
    // upper bound of its own and ends only because the check above found at least two.
    for (int cpu = 0, taken = 0; taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    // Pid 0 means the calling thread, and threads and processes started from it afterwards inherit
    // the mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);

    // Slices a small box with the given options and returns the thread count the fake engine was
    // handed. Each call starts from a fresh folder, so the arguments read back belong to that run.
    const auto engineThreads = [](const std::vector<std::string>& options) {
        const auto folder = freshFolder("threads");
        ScopedEnvironment engine("VELLOMAR_ENGINE", writeFakeEngine(folder, {.layers = 2}).string());
        std::vector<std::string> arguments = options;
        arguments.push_back("--slice");
        arguments.push_back(writeBox(folder / "cube.stl", 20, 20, 20).string());
        const HeadlessResult run = headless(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        std::vector<std::string> lines;
        std::istringstream stream(readFile(folder / "arguments"));
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        // On a command line of another length, index 15 could be a different argument, so a text
        // that matches no expected count is returned instead.
        return lines.size() == 39 ? lines[15] : std::string("no command line");
    };
    EXPECT_EQ(engineThreads({}), "2");
    EXPECT_EQ(engineThreads({"--threads", "1"}), "1");
    EXPECT_EQ(AppStore().threads(), 1); // the window's default on the same two processors
    // Without this the narrowed mask would stay for the tests that follow in this process. The
    // checks in between are EXPECTs, which do not leave the test, so a failed one still gets here.
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

TEST(HeadlessRun, ValuesOutsideTheirRangeAreRefusedWithTheRange)
{
    const std::string model = writeBox(freshFolder("ranges") / "cube.stl", 10, 10, 10).string();
    // The upper end for --threads depends on the machine, so the expected messages are built from
    // it.
    const std::string threads = std::to_string(usableCpuCount());
    // Each message repeats the value as it was typed. 0x1p-3 is 0.125, which lies within 0.06 to
    // 0.36, so it is the hexadecimal notation that is refused. nan compares false with both ends,
    // so a check for "below the minimum or above the maximum" would let it through.
    const struct {
        std::vector<std::string> option;
        std::string message;
    } cases[] = {
        {{"--layer-height", "0"}, "--layer-height needs a number from 0.06 to 0.36 mm, not “0”."},
        {{"--layer-height", "-1"}, "--layer-height needs a number from 0.06 to 0.36 mm, not “-1”."},
        {{"--layer-height", "1e9"}, "--layer-height needs a number from 0.06 to 0.36 mm, not “1e9”."},
        {{"--layer-height", "0x1p-3"}, "--layer-height needs a number from 0.06 to 0.36 mm, not “0x1p-3”."},
        {{"--layer-height", "nan"}, "--layer-height needs a number from 0.06 to 0.36 mm, not “nan”."},
        {{"--infill", "101"}, "--infill needs a number from 0 to 100 %, not “101”."},
        {{"--speed", "1000"}, "--speed needs a number from 0.05 to 2, not “1000”."},
        {{"--acceleration", "1e12"}, "--acceleration needs a number from 500 to 5000 mm/s², not “1e12”."},
        {{"--spool-grams", "0"}, "--spool-grams needs a number from 50 to 5000 g, not “0”."},
        {{"--threads", "0"}, "--threads needs a whole number from 1 to " + threads + ", not “0”."},
        {{"--threads", "100000"}, "--threads needs a whole number from 1 to " + threads + ", not “100000”."},
    };
    for (const auto& row : cases) {
        std::vector<std::string> arguments = row.option;
        arguments.push_back(model);
        const HeadlessResult run = headless(arguments);
        EXPECT_EQ(run.exitCode, 2) << row.message;
        // Only the start is compared, because the usage text is printed as well.
        EXPECT_TRUE(run.err.startsWith(QString::fromStdString("vellomar-slicer: " + row.message + "\n")))
            << run.err.toStdString();
    }
    // The ends of each range are accepted.
    const HeadlessResult ends = headless({"--layer-height", "0.06", "--infill", "100", "--speed", "2", "--acceleration",
                                          "500", "--spool-grams", "5000", "--threads", threads, model});
    // One end is tried per option: the lower one for --layer-height and --acceleration, the upper
    // one for the others.
    EXPECT_EQ(ends.exitCode, 0) << ends.err.toStdString();
}

TEST(HeadlessRun, PathsKeepTheirBytesAndNamesAreShownEscaped)
{
    const auto folder = freshFolder("names");
    // A lone E9 byte is é in Latin-1 but malformed in UTF-8. The file is found only if the bytes
    // reach the file system unchanged, while the printed name shows U+FFFD in its place.
    const std::string latin1 = writeBox(folder / "caf\xe9.stl", 10, 10, 10).string(); // not UTF-8
    const std::string escape = writeBox(folder / "red\x1b[31m\x01.stl", 10, 10, 10).string();
    const HeadlessResult run = headless({latin1, escape});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // A binary STL of 12 triangles takes 84 + 12 × 50 = 684 bytes. The figure is swapped for the
    // helper's actual size, so the expectation does not depend on it.
    EXPECT_EQ(run.out, QStringLiteral("caf\uFFFD: 12 triangles, 10.0 × 10.0 × 10.0 mm, 684 bytes\n"
                                      "red\\x1B[31m\\x01: 12 triangles, 10.0 × 10.0 × 10.0 mm, 684 bytes\n")
                           .replace(QStringLiteral("684"), QString::number(boxSTL(10, 10, 10).size())));
    // A raw escape character would let a file name change the colours of the terminal it is
    // printed on.
    EXPECT_FALSE(run.out.contains(QChar(0x1B)));
}

TEST(HeadlessRun, StopSignalsCancelTheSliceAndGiveTheirExitStatus)
{
    // The exit status follows the shell's convention of 128 plus the signal number: SIGINT is 2,
    // SIGTERM 15 and SIGHUP 1.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        const auto folder = freshFolder("signal");
        ScopedEnvironment engine("VELLOMAR_ENGINE", writeFakeEngine(folder, {.neverFinishes = true}).string());
        // The signal comes once the engine runs.
        QTimer raiser;
        // The timer fires from the event loop that runs inside runHeadless, which blocks this
        // function until the run is over. It polls for the pid file as the sign that the engine
        // has started.
        QObject::connect(&raiser, &QTimer::timeout, &raiser, [&, signal = signal] {
            if (std::filesystem::exists(folder / "pid")) {
                // Stopped first, so that the signal is raised once and not again on the next tick.
                raiser.stop();
                std::raise(signal);
            }
        });
        raiser.start(20);
        const HeadlessResult run = headless({"--slice", writeBox(folder / "cube.stl", 20, 20, 20).string()});
        EXPECT_EQ(run.exitCode, status) << signal;
        // The engine's own line may still come between the two.
        EXPECT_TRUE(run.err.contains(QStringLiteral("\nCancelling\n")) &&
                    run.err.endsWith(QStringLiteral("\nCancelled\n")))
            << run.err.toStdString();
        const pid_t enginePid = static_cast<pid_t>(std::stol(readFile(folder / "pid")));
        // Signal 0 delivers nothing and only asks whether the process exists. A child that has
        // ended but has not been waited for still exists, so this also needs the engine to be
        // reaped.
        EXPECT_TRUE(waitUntil([&] { return ::kill(enginePid, 0) != 0; })) << "the engine runs on";
        const std::filesystem::path gcode = EngineRunner::outputURL("cube");
        EXPECT_FALSE(std::filesystem::exists(gcode));
        // No partial output may stay behind under a temporary name either. The iterator throws if
        // the output folder itself is missing.
        for (const auto& entry : std::filesystem::directory_iterator(gcode.parent_path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".slice-")) << entry.path();
    }
}

TEST(HeadlessRun, ASignalIgnoredFromTheStartStaysIgnored)
{
    // As under nohup: SIGHUP is ignored before the run, and the slice goes on to its end.
    const auto folder = freshFolder("nohup");
    // The gate holds the engine back until the file "go" appears, so the slice cannot end before
    // the signal has been raised.
    ScopedEnvironment engine("VELLOMAR_ENGINE", writeFakeEngine(folder, {.gate = folder / "go"}).string());
    // The struct keyword is required, because the function sigaction hides the type of the same
    // name.
    struct sigaction ignore {
    }, previous{};
    // Set before runHeadless starts, since the run has to find the signal already ignored. The
    // earlier disposition is saved and put back after the run.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &previous);
    QTimer raiser;
    QObject::connect(&raiser, &QTimer::timeout, &raiser, [&] {
        if (std::filesystem::exists(folder / "pid")) {
            raiser.stop();
            // Raised before "go" is written; the other way round the engine might finish first and
            // the test would pass without proving anything.
            std::raise(SIGHUP);
            writeFile(folder / "go", "");
        }
    });
    raiser.start(20);
    const HeadlessResult run = headless({"--slice", writeBox(folder / "cube.stl", 20, 20, 20).string()});
    ::sigaction(SIGHUP, &previous, nullptr);
    // Had the run put its own handler in place of the ignored one, the result would be 129, as in
    // the test above.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // No layer count was given to the fake engine here, so 2 is its default. The summary shows
    // that the slice ran to its end.
    EXPECT_TRUE(run.out.contains(QStringLiteral("Layers: 2\n"))) << run.out.toStdString();
}
