// A later launch handing its files to the running window: the URIs they travel as, the request a
// launch makes, and the running window's side over a real (private) session bus.
#include "ui/RunningWindow.h"
#include "ui/ApplicationService.h"
#include "ui/WindowActivation.h"

#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace vellomar {
namespace {

namespace fs = std::filesystem;

TEST(RunningWindow, FileUrisKeepEveryByteOfThePath)
{
    // Stray Latin-1 and invalid UTF-8 bytes, characters with a meaning of their own in a URI, and
    // dot segments: a path must come back as it went in, neither re-encoded nor normalised, so
    // "/x/../y/./z.obj" may not shrink to "/y/z.obj".
    std::vector<fs::path> paths = {"/tmp/caf\xe9 100% #1?.stl", "/a b/\xff\xfe;=&+,@:!$'()*~.3mf", "/x/../y/./z.obj"};
    // Every byte a file name can hold, placed mid-name; zero would end the path and a slash would
    // split the name in two.
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '/')
            paths.emplace_back(std::string("/folder/a") + static_cast<char>(byte) + "b.stl");
    for (const fs::path& path : paths) {
        const std::string uri = RunningWindow::fileUri(path);
        // Three slashes: an empty host, then the absolute path.
        ASSERT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        for (const unsigned char c : uri)
            EXPECT_TRUE(c > 0x20 && c < 0x7f) << "a URI is printable ASCII: " << uri;
        EXPECT_EQ(RunningWindow::localFilePath(uri), path) << uri;
    }
}

TEST(RunningWindow, OnlyFilesOfThisComputerAreTaken)
{
    EXPECT_EQ(RunningWindow::localFilePath("file:///models/part.stl"), fs::path("/models/part.stl"));
    EXPECT_EQ(RunningWindow::localFilePath("file://localhost/models/part.stl"), fs::path("/models/part.stl"));
    // An escape stands for one raw byte, so %E9 becomes the single byte 0xE9 and not the two UTF-8
    // bytes of é.
    EXPECT_EQ(RunningWindow::localFilePath("file:///caf%E9.stl"), fs::path("/caf\xe9.stl"));
    // In turn: another host, other schemes, a URI without an absolute path, bare paths, the empty
    // string, an escaped slash or zero byte, a fragment, and escapes with wrong or missing hex
    // digits.
    for (const char* refused :
         {"file://elsewhere/models/part.stl", "http://example.org/part.stl", "sftp://host/part.stl", "file:part.stl",
          "/models/part.stl", "part.stl", "", "file:///models%2Fpart.stl", "file:///part%00.stl",
          "file:///part.stl#top", "file:///part%zz.stl", "file:///part%E"})
        EXPECT_EQ(RunningWindow::localFilePath(refused), std::nullopt) << refused;
    // The length is given because a view made from the bare literal would stop at the zero byte:
    // 13 characters before it, the zero itself and 11 after make 25.
    EXPECT_EQ(RunningWindow::localFilePath(std::string_view("file:///a.stl\0/etc/passwd", 25)), std::nullopt);
}

TEST(RunningWindow, LaunchRequestTakesThePathsInOrderFromItsOwnFolder)
{
    const testing::ScopedEnvironment startup("DESKTOP_STARTUP_ID", "launcher-42_TIME1234");
    const testing::ScopedEnvironment token("XDG_ACTIVATION_TOKEN", std::nullopt);
    const std::optional<RunningWindow::Request> request =
        RunningWindow::requestFrom({"-style", "--slice", "a.stl", "/abs/b.obj", "-x", "../c \xe9.3mf"}, "/work/here");
    ASSERT_TRUE(request);
    // Arguments with a leading dash are not taken as files. Relative paths are joined to the
    // folder with their ".." kept, and the space and the 0xE9 byte are escaped.
    EXPECT_EQ(request->uris, (std::vector<std::string>{"file:///work/here/a.stl", "file:///abs/b.obj",
                                                       "file:///work/here/../c%20%E9.3mf"}));
    EXPECT_TRUE(request->slice);
    // With the activation token unset, the start-up id is the only entry.
    EXPECT_EQ(request->platformData,
              (std::vector<std::pair<std::string, std::string>>{{"desktop-startup-id", "launcher-42_TIME1234"}}));

    const auto alone = RunningWindow::requestFrom({"--slice"}, "/work/here");
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->uris.empty());
    EXPECT_FALSE(alone->slice) << "--slice without a model slices nothing";
    // The flag must match whole; a longer word that begins with it does not count.
    EXPECT_FALSE(RunningWindow::requestFrom({"--slicer", "a.stl"}, "/w")->slice);

    // Without a working folder a relative path has no meaning, so there is no request at all,
    // while an absolute path still gives one.
    EXPECT_EQ(RunningWindow::requestFrom({"a.stl"}, std::nullopt), std::nullopt);
    EXPECT_EQ(RunningWindow::requestFrom({"/abs/a.stl"}, std::nullopt)->uris,
              std::vector<std::string>{"file:///abs/a.stl"});
}

TEST(RunningWindow, NamesAndStartupTimes)
{
    EXPECT_EQ(RunningWindow::objectPath("io.vellomar.Slicer"), "/io/vellomar/Slicer");
    // D-Bus object paths allow only letters, digits and underscores between slashes, hence the
    // changed hyphen.
    EXPECT_EQ(RunningWindow::objectPath("org.example.my-app"), "/org/example/my_app");
    EXPECT_EQ(startupIdTime("nautilus-3141-host-vellomar-slicer-1_TIME5926535"), 5926535u);
    // No marker, no digits, trailing or leading characters that are not digits, and a number
    // beyond the 32-bit limit of 4294967295.
    for (const char* without : {"", "launcher-1", "a_TIME", "a_TIME12x", "a_TIME-3", "_TIME99999999999"})
        EXPECT_EQ(startupIdTime(without), std::nullopt) << without;
}

// The running window's side, and launches (on a thread of their own, each a D-Bus client of its
// own) handing requests to it.
class ApplicationServiceTest : public ::testing::Test {
protected:
    const QString id = QStringLiteral("io.vellomar.SlicerTest");
    // Declared before the service, so it is destroyed after the service whose callbacks write to
    // it.
    std::vector<std::string> events;
    ApplicationService service{{
        [this](const fs::path& file) { events.push_back("open " + file.string()); },
        [this] { events.push_back("slice"); },
        [this](const QVariantMap& data) {
            // Without a start-up id the lookup yields an empty string, which leaves "front " with
            // its trailing space.
            events.push_back("front " + data.value(QStringLiteral("desktop-startup-id")).toString().toStdString());
        },
    }};

    // Runs the launch's hand-over while this thread's event loop serves the window's side.
    bool handOver(const RunningWindow::Request& request)
    {
        // The async policy is essential: a deferred task would never report ready, and the loop
        // below would spin forever.
        std::future<bool> handed =
            std::async(std::launch::async, [&] { return RunningWindow::handOver(request, id.toStdString()); });
        while (handed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return handed.get();
    }

    // One raw call of the interface, as any peer on the bus could make it; the error name or "".
    QString callAsPeer(const QString& method, const QVariantList& arguments)
    {
        // The object path is the one derived from the fixture's id, so the two must change
        // together.
        QDBusMessage call = QDBusMessage::createMethodCall(id, QStringLiteral("/io/vellomar/SlicerTest"),
                                                           QStringLiteral("org.freedesktop.Application"), method);
        call.setArguments(arguments);
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer"));
        // A blocking call would stop this thread, which also has to serve the reply.
        QDBusPendingCall pending = peer.asyncCall(call);
        while (!pending.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return pending.isError() ? pending.error().name() : QString();
    }
};

TEST_F(ApplicationServiceTest, WithoutARunningWindowNothingIsHandedOver)
{
    EXPECT_FALSE(handOver({{"file:///a.stl"}, false, {}}));
    // An empty request, a launch without files, fails just the same when nobody owns the name.
    EXPECT_FALSE(handOver({}));
    EXPECT_TRUE(events.empty());
}

TEST_F(ApplicationServiceTest, RequestsWaitForTheStartUpModelsThenRunInOrder)
{
    ASSERT_TRUE(service.claim(id));
    ApplicationService second{{}};
    EXPECT_FALSE(second.claim(id)) << "the name has one owner";

    const std::string latin1 = "/models/caf\xe9 100% #1.stl";
    // True means the request was accepted, not yet carried out.
    EXPECT_TRUE(handOver(
        {{"file:///models/one.stl", RunningWindow::fileUri(latin1)}, true, {{"desktop-startup-id", "launch_TIME7"}}}));
    EXPECT_TRUE(handOver({{"file:///models/two.obj"}, false, {}}));
    EXPECT_TRUE(handOver({}));
    EXPECT_TRUE(events.empty()) << "held until the window has opened its own start-up models";

    service.setReady();
    // Each request opens its files first, then comes to the front, then slices. The last "front "
    // belongs to the launch without files.
    EXPECT_EQ(events, (std::vector<std::string>{"open /models/one.stl", "open " + latin1, "front launch_TIME7", "slice",
                                                "open /models/two.obj", "front ", "front "}));
    events.clear();
    EXPECT_TRUE(handOver({{"file:///models/three.3mf"}, false, {}}));
    EXPECT_EQ(events, (std::vector<std::string>{"open /models/three.3mf", "front "}));
}

TEST_F(ApplicationServiceTest, PeersAreTrustedWithLocalFilesAndTheSliceActionOnly)
{
    ASSERT_TRUE(service.claim(id));
    service.setReady();
    const QVariantMap none;
    // One foreign URI refuses the whole call, including the acceptable file listed before it.
    EXPECT_EQ(
        callAsPeer(QStringLiteral("Open"),
                   {QStringList{QStringLiteral("file:///ok.stl"), QStringLiteral("https://example.org/x.stl")}, none}),
        QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(callAsPeer(QStringLiteral("Open"), {QStringList{QStringLiteral("file://otherhost/x.stl")}, none}),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(callAsPeer(QStringLiteral("ActivateAction"), {QStringLiteral("quit"), QVariantList{}, none}),
              QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
    // The right action is still refused when it carries a parameter.
    EXPECT_EQ(callAsPeer(QStringLiteral("ActivateAction"),
                         {QStringLiteral("slice"), QVariantList{QVariant(QStringLiteral("x"))}, none}),
              QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
    EXPECT_TRUE(events.empty()) << "a refused call does nothing, not even in part";

    // Earlier refusals leave the service working; an empty error name means success.
    EXPECT_EQ(callAsPeer(QStringLiteral("Open"), {QStringList{QStringLiteral("file:///ok.stl")}, none}), QString());
    EXPECT_EQ(events, (std::vector<std::string>{"open /ok.stl", "front "}));
}

} // namespace
} // namespace vellomar
