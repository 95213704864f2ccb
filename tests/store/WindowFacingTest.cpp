// What the window reads from the store beyond its fields: URLs from drops and dialogs, the engine
// and sender availability, the ticking slice time, the catalogs and the legend, and the formatting
// singleton.
#include "StoreTestSupport.h"

#include "store/QmlFormat.h"

#include <QLocale>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace vellomar::testing;

// Drives AppStore as the window does, through URLs, signals and properties read by name, and
// checks the QmlFormat texts on their own. Tests that need an engine write a shell script into a
// fresh folder and point VELLOMAR_ENGINE at it for the scope of the test. Results that depend on
// that script or on loading a model are awaited on the event loop before they are checked.
TEST(WindowFacing, OnlyLocalFileURLsAreOpened)
{
    // Two foreign schemes, a file URL that names a host, and a bare relative name.
    // QUrl::isLocalFile() accepts the third, since it looks only at the scheme, so refusing it
    // takes a check of the host as well.
    const QString refused[] = {QStringLiteral("https://example.org/part.stl"), QStringLiteral("smb://server/part.stl"),
                               QStringLiteral("file://server/share/part.stl"), QStringLiteral("part.stl")};
    for (const QString& text : refused) {
        // A new store for each URL, so an error left by one cannot satisfy the check for the next.
        AppStore store;
        store.open(QUrl(text));
        EXPECT_TRUE(store.objects().empty()) << text.toStdString();
        ASSERT_TRUE(store.errorMessage()) << text.toStdString();
        EXPECT_TRUE(store.errorMessage()->contains(QStringLiteral("isn’t a file on this computer")));
    }
}

TEST(WindowFacing, AFileURLKeepsThePathsBytesExactly)
{
    AppStore store;
    const auto folder = freshFolder("url-bytes");
    // A Latin-1 "é" (one byte 0xE9, not UTF-8), a percent sign, a space and a hash in the name.
    const std::string name = std::string("caf\xE9 100% #1.stl");
    writeBox(folder / name, 10, 10, 10);
    // Encodes the raw bytes, keeping only the slashes: 0xE9 becomes %E9, the percent sign %25 and
    // the hash %23. An unencoded hash would start the URL's fragment and cut the name short.
    const QByteArray encoded = QByteArray::fromStdString((folder / name).string()).toPercentEncoding("/");
    const QUrl url(QStringLiteral("file://") + QString::fromLatin1(encoded));
    ASSERT_TRUE(url.isLocalFile());
    store.open(url);
    // No event loop has run since open(), so the object is listed at once with its path; its mesh
    // is checked only after the wait.
    ASSERT_EQ(store.objects().size(), 1u);
    EXPECT_EQ(store.objects()[0].url, folder / name);
    ASSERT_TRUE(waitForLoads(store));
    EXPECT_TRUE(store.objects().size() == 1 && store.objects()[0].mesh) << "the exact file was read";
    EXPECT_FALSE(store.errorMessage());
}

TEST(WindowFacing, AvailabilityFollowsTheEngineAppearingAndGoing)
{
    AppStore store;
    ScopedEnvironment noEngine("VELLOMAR_ENGINE", std::string("/nonexistent/engine"));
    EXPECT_FALSE(store.property("engineAvailable").toBool());
    QSignalSpy changed(&store, &AppStore::engineAvailableChanged);

    const auto folder = freshFolder("availability");
    const auto engine = writeFakeEngine(folder, FakeEngine{});
    // Destroyed before noEngine, so each scope puts back the value it found.
    ScopedEnvironment withEngine("VELLOMAR_ENGINE", engine.string());
    store.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return store.property("engineAvailable").toBool(); }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.property("enginePath").toString().toStdString(), engine.string());

    // The variable still names the script; only the file is gone, and that alone must turn
    // availability off and empty the path.
    std::filesystem::remove(engine);
    store.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return !store.property("engineAvailable").toBool(); }));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(store.property("enginePath").toString().isEmpty());
}

TEST(WindowFacing, TheSlicingCoreIsAskedOnceOfTheFirstEngineFound)
{
    AppStore store;
    const auto folder = freshFolder("core");
    FakeEngine engine;
    // Each run appends one line to "asked", so the file counts the runs. The exit ends the script
    // before the part that writes G-code to its third argument.
    engine.lines = "echo 'quenlo-slicer-engine 0.1.0 (slicing core: PrusaSlicer 2.5.0)'\n"
                   "echo asked >> '" +
                   (folder / "asked").string() + "'\nexit 0\n";
    ScopedEnvironment variable("VELLOMAR_ENGINE", writeFakeEngine(folder, engine).string());
    QSignalSpy core(&store, &AppStore::slicingCoreChanged);
    store.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return !store.property("slicingCore").toString().isEmpty(); }));
    EXPECT_EQ(store.property("slicingCore").toString(), "PrusaSlicer 2.5.0");
    store.refreshAvailability();
    ASSERT_TRUE(waitUntil([&] { return readFile(folder / "asked").size() > 0; }));
    // Gives a wrongly started second run time to add its line; "asked" twice would then fail the
    // comparison below.
    QTest::qWait(200);
    EXPECT_EQ(readFile(folder / "asked"), "asked\n");
    EXPECT_EQ(core.count(), 1);
}

TEST(WindowFacing, SliceElapsedTicksWhileASliceRuns)
{
    AppStore store;
    const auto folder = freshFolder("elapsed");
    FakeEngine slow;
    // Holds the slice open for at least 1.2 seconds, so the clock has time to tick between the
    // start and end signals.
    slow.sleepBefore = 1.2;
    ScopedEnvironment engine("VELLOMAR_ENGINE", writeFakeEngine(folder, slow).string());
    store.open(writeBox(folder / "cube.stl", 10, 10, 10));
    ASSERT_TRUE(waitForLoads(store));
    QSignalSpy ticks(&store, &AppStore::sliceElapsedChanged);
    store.slice(false);
    ASSERT_TRUE(waitForSliceEnd(store));
    EXPECT_GE(ticks.count(), 3); // start, a few ticks of the running clock, end
    const auto afterEnd = ticks.count();
    QTest::qWait(400);
    EXPECT_EQ(ticks.count(), afterEnd) << "the clock stops with the slice";
    EXPECT_EQ(store.sliceElapsed(), 0);
}

TEST(WindowFacing, CatalogsLegendAndMachineFacts)
{
    AppStore store;
    const QVariantList printers = store.property("printers").toList();
    ASSERT_EQ(printers.size(), 2);
    EXPECT_EQ(printers[0].toMap()["id"].toString(), "m5");
    EXPECT_EQ(printers[1].toMap()["name"].toString(), "AnkerMake M5C");
    EXPECT_EQ(store.property("filaments").toList().size(), 5);

    QStringList labels, colours;
    // Collected in list order, so the comparison below fixes the order of the legend as well as
    // its labels.
    for (const QVariant& entry : store.property("legendKinds").toList()) {
        labels.push_back(entry.toMap()["label"].toString());
        colours.push_back(entry.toMap()["color"].toString());
    }
    EXPECT_EQ(labels, (QStringList{"External perimeter", "Perimeter", "Solid infill", "Infill", "Support", "Bridge"}));
    EXPECT_EQ(colours.front(), "#ff9e38"); // 1.00, 0.62, 0.22
    // Channels are scaled by 255 and rounded: 0.36 gives 91.8, so 92 or 5c, where truncation would
    // give 5b.
    EXPECT_EQ(colours.back(), "#5cf0c7");  // 0.36, 0.94, 0.78
    EXPECT_GE(store.property("processorCount").toInt(), 1);
    EXPECT_FALSE(store.property("processorArchitecture").toString().isEmpty());
}

TEST(WindowFacing, FormattingForTheWindow)
{
    // The default locale is process-wide and decides the grouping commas, so it is pinned here and
    // reset at the end; EXPECT checks carry on after a failure, so the reset is still reached.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QmlFormat format;
    EXPECT_EQ(format.signedMM(0, 1), "+0.0 mm");
    EXPECT_EQ(format.signedMM(-3.25, 1), "-3.2 mm"); // printf rounds the binary value, like %+.1f
    // Halves go away from zero here, unlike printf, which would turn 12.5 into 12.
    EXPECT_EQ(format.rounded(12.5), "13");
    EXPECT_EQ(format.rounded(-12.5), "-13");
    EXPECT_EQ(format.truncated(37.9), "37");
    // 20.25 is an exact tie and goes to the even digit, 20.2, while the double nearest 0.05 lies
    // slightly above it and gives 0.1.
    EXPECT_EQ(format.size(20, 20.25, 0.05), "20.0 × 20.2 × 0.1 mm");
    EXPECT_EQ(format.grouped(1234567), "1,234,567");
    EXPECT_EQ(format.fileSize(QVariant(qint64(684))), "684 bytes");
    EXPECT_EQ(format.fileSize(QVariant(qint64(1234567))), "1.2 MB");
    // An invalid QVariant stands for an unknown size and gives a dash, not "0 bytes".
    EXPECT_EQ(format.fileSize(QVariant()), "—");
    // 427 is 7 × 60 + 7, and the seconds are padded to two digits.
    EXPECT_EQ(format.duration(427), "7m 07s");
    QLocale::setDefault(QLocale::system());
}
