// The sender link against a fake Draymoor Sender installed in temporary XDG folders. GIO reads the
// XDG folders once per process, so every scenario runs this executable again as a probe
// ("--probe send PATH" or "--probe app") with its own environment.
#include "engine/SenderLink.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vellomar::SenderLink::Result;
using vellomar::testing::readFile;
using vellomar::testing::writeFile;

// One scenario's private world: home, XDG folders, a PATH with a recording xdg-open, and no session
// bus (so revealing falls back to xdg-open at once).
class SenderWorld {
public:
    SenderWorld()
        : root_(scratch_.path())
    {
        // Nothing in this class writes to system-data or system-config. They replace the machine's
        // own XDG folders, so a sender or link handler installed there can't affect a scenario.
        for (const char* folder : {"home", "data", "config", "system-data", "system-config", "bin"})
            fs::create_directories(root_ / folder);
        // The shell's printf repeats its format for each argument, so the log gets one line per
        // argument. A log that doesn't exist means xdg-open was not run.
        writeFile(root_ / "bin" / "xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (root_ / "xdg-open.log").string() + "'\n", true);
    }

    // A desktop entry for the sender whose program records what it receives; optionally the
    // default handler of the import link.
    void installDesktopEntry(bool registerScheme)
    {
        // The space in the name is deliberate: the entry works only if the path is quoted in its
        // Exec line.
        const fs::path program = root_ / "sender program";
        // "done" is written after the "run:" lines, so a reader that waits for it sees the
        // arguments complete. Started without arguments, the script still writes one bare "run:"
        // line.
        writeFile(program,
                  "#!/bin/sh\nprintf 'run:%s\\n' \"$@\" >> '" + (root_ / "received.log").string() +
                      "'\necho done >> '" + (root_ / "received.log").string() + "'\n",
                  true);
        // When the entry is launched, %u is replaced by a single URL, or by nothing if there is
        // none.
        std::string entry =
            "[Desktop Entry]\nType=Application\nName=Draymoor Sender\nExec=\"" + program.string() + "\" %u\n";
        if (registerScheme)
            entry += "MimeType=x-scheme-handler/draymoor-sender;\n";
        // The file name under applications is the desktop entry's id, so it has to equal the id
        // the link looks up.
        writeFile(root_ / "data" / "applications" / std::string(vellomar::SenderLink::desktopEntryId), entry);
        if (registerScheme)
            writeFile(root_ / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/draymoor-sender=" +
                                                              std::string(vellomar::SenderLink::desktopEntryId) + "\n");
    }

    // Runs the probe and returns what it printed, trimmed.
    std::string probe(const QStringList& arguments) const
    {
        // Starts from the real environment, so that whatever else the executable needs to run
        // stays set, and replaces just the values that would lead outside this world.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto set = [&](const char* name, const fs::path& value) {
            environment.insert(QString::fromLatin1(name), QString::fromStdString(value.string()));
        };
        set("HOME", root_ / "home");
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_CONFIG_HOME", root_ / "config");
        set("XDG_DATA_DIRS", root_ / "system-data");
        set("XDG_CONFIG_DIRS", root_ / "system-config");
        // The private bin comes first so that the recording xdg-open hides a real one; the system
        // folders stay for the shell tools.
        environment.insert(QStringLiteral("PATH"),
                           QString::fromStdString((root_ / "bin").string()) + QStringLiteral(":/usr/bin:/bin"));
        // No socket is ever created at this path, so connecting to the session bus fails.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + QString::fromStdString((root_ / "no-bus").string()));
        // With this variable set, GIO would also read mimeapps.list variants named after the
        // desktop.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        QProcess process;
        process.setProcessEnvironment(environment);
        // Starts this same executable; main() sees "--probe" and goes to runProbe() instead of the
        // tests.
        process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--probe")} + arguments);
        // The text matches no expected answer, so a hanging probe fails its test. QProcess kills a
        // process that is still running when it is destroyed.
        if (!process.waitForFinished(10000))
            return "probe timed out";
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
    }

    // Waits until `file` holds `marker`, then returns its content.
    std::string waitForLog(const char* file, const char* marker = "\n") const
    {
        // The launched program can outlive the probe that started it, so its log has to be polled.
        // The outcome of the wait is dropped: after 5 seconds the content is returned as it is,
        // and the caller's expectation fails on it.
        const fs::path path = root_ / file;
        (void)QTest::qWaitFor([&] { return readFile(path).find(marker) != std::string::npos; }, 5000);
        return readFile(path);
    }

    const fs::path& root() const { return root_; }

private:
    // Must stay declared before root_: members are initialised in declaration order, and root_ is
    // built from this folder's path.
    vellomar::testing::ScratchFolder scratch_;
    fs::path root_;
};

// These words are what the probe prints and what the tests compare, so both sides change together.
const char* resultName(Result result)
{
    switch (result) {
    case Result::loaded:
        return "loaded";
    case Result::openedForDrag:
        return "openedForDrag";
    case Result::notInstalled:
        return "notInstalled";
    }
    return "?";
}

// Answers on standard output, which probe() captures. Unknown arguments print nothing and exit
// with 2; probe() doesn't look at the exit code, so its caller sees an empty string.
int runProbe(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc >= 4 && std::strcmp(argv[2], "send") == 0) {
        std::puts(resultName(vellomar::SenderLink::send(argv[3])));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[2], "app") == 0) {
        const auto app = vellomar::SenderLink::appURL();
        std::printf("%s %s\n", vellomar::SenderLink::isAvailable() ? "available" : "missing",
                    app ? app->location.c_str() : "none");
        return 0;
    }
    return 2;
}

} // namespace

TEST(SenderLink, ImportURLEncodesThePathAsAQueryValue)
{
    const std::string url = vellomar::SenderLink::importURL("/tmp/my plate/Würfel+50%.gcode");
    // Slashes stay readable, while the space becomes %20, "ü" its UTF-8 bytes %C3%BC, "+" %2B and
    // "%" %25. A bare "+" could be read as a space by a form-style decoder, and a bare "%" would
    // start an escape.
    EXPECT_EQ(url, "draymoor-sender://import?path=/tmp/my%20plate/W%C3%BCrfel%2B50%25.gcode");
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.scheme(), QStringLiteral("draymoor-sender"));
    EXPECT_EQ(parsed.host(), QStringLiteral("import"));
    EXPECT_TRUE(parsed.path().isEmpty());
    EXPECT_EQ(parsed.port(), -1);
    // The round trip: decoding the query value must give back the original path.
    EXPECT_EQ(QUrlQuery(parsed).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
              QStringLiteral("/tmp/my plate/Würfel+50%.gcode"));
}

TEST(SenderLink, RegisteredSenderReceivesTheExactPath)
{
    SenderWorld world;
    world.installDesktopEntry(true);
    // An unescaped "&" would end the query value after "plates ", so this folder name tests the
    // escaping through the whole launch.
    const fs::path gcode = world.root() / "plates & parts" / "Würfel plate ü.gcode";
    writeFile(gcode, "G1 X0\n");
    EXPECT_EQ(world.probe({QStringLiteral("send"), QString::fromStdString(gcode.string())}), "loaded");
    const std::string received = world.waitForLog("received.log", "done");
    const auto begin = received.find("run:");
    ASSERT_NE(begin, std::string::npos) << received;
    // Cuts out the text between "run:", which is 4 characters long, and the end of that line.
    const std::string url = received.substr(begin + 4, received.find('\n', begin) - begin - 4);
    EXPECT_NE(url.find("%20"), std::string::npos) << url;
    const QUrl parsed(QString::fromStdString(url));
    EXPECT_EQ(QUrlQuery(parsed).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded).toStdString(),
              gcode.string());
    EXPECT_FALSE(fs::exists(world.root() / "xdg-open.log")); // nothing revealed
}

TEST(SenderLink, UnregisteredSenderIsLaunchedAndTheFileRevealed)
{
    SenderWorld world;
    world.installDesktopEntry(false);
    const fs::path gcode = world.root() / "out" / "cube.gcode";
    writeFile(gcode, "G1 X0\n");
    EXPECT_EQ(world.probe({QStringLiteral("send"), QString::fromStdString(gcode.string())}), "openedForDrag");
    EXPECT_NE(world.waitForLog("received.log", "done").find("done"), std::string::npos); // launched
    // The log holds the folder, not the file: without a session bus the file itself can't be
    // highlighted.
    EXPECT_EQ(world.waitForLog("xdg-open.log"), (world.root() / "out").string() + "\n");
}

TEST(SenderLink, NoSenderAnywhereIsNotInstalled)
{
    SenderWorld world;
    EXPECT_EQ(world.probe({QStringLiteral("app")}), "missing none");
    EXPECT_EQ(world.probe({QStringLiteral("send"), QStringLiteral("/tmp/x.gcode")}), "notInstalled");
    // Something that must not happen can't be waited for, so a late xdg-open gets 200 ms to show
    // up.
    QTest::qWait(200);
    EXPECT_FALSE(fs::exists(world.root() / "xdg-open.log"));
}

TEST(SenderLink, HomeInstallLocationIsFound)
{
    SenderWorld world;
    // No desktop entry is installed here, so the result can come only from the folder under HOME.
    const fs::path app = world.root() / "home" / "DraymoorSender" / "Draymoor Sender1.app";
    fs::create_directories(app);
    EXPECT_EQ(world.probe({QStringLiteral("app")}), "available " + app.string());
}

int main(int argc, char** argv)
{
    // Must come before the test setup: runProbe() creates its own QCoreApplication, and a process
    // may have just one.
    if (argc >= 2 && std::strcmp(argv[1], "--probe") == 0)
        return runProbe(argc, argv);
    // Needed by probe(), which asks for the application's file path, and by the waits, which run
    // the event loop.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
