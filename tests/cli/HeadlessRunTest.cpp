// Command-line slicing driven in-process: usage errors, the summary forms and the options reaching
// the engine's command line.
#include "StoreTestSupport.h"

#include "cli/HeadlessRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sstream>

using namespace vellomar;
using namespace vellomar::testing;

namespace {

struct HeadlessResult {
    int exitCode;
    QString out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

HeadlessResult headless(QStringList arguments)
{
    arguments.prepend(QStringLiteral("--headless"));
    arguments.prepend(QStringLiteral("vellomar-slicer"));
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int code = runHeadless(arguments, outStream, errStream);
    return {code, out, err};
}

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

TEST(HeadlessRun, BadUsageExitsWithTwo)
{
    const auto model = text(writeBox(freshFolder("usage") / "cube.stl", 10, 10, 10));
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
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(HeadlessRun, JsonSummaryListsTheObjects)
{
    const auto folder = freshFolder("summary");
    const HeadlessResult run = headless({QStringLiteral("--json"), text(writeBox(folder / "Part One.STL", 10, 20, 30)),
                                         text(writeBox(folder / "b.obj.stl", 5, 5, 5))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject json = run.json();
    EXPECT_TRUE(json["slice"].isNull());
    EXPECT_TRUE(json["error"].isNull());
    const QJsonArray objects = json["objects"].toArray();
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0]["name"].toString(), QStringLiteral("Part One"));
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
    ASSERT_TRUE(json["error"].isString());
    EXPECT_TRUE(run.err.trimmed().endsWith(json["error"].toString()));

    const HeadlessResult refused = headless({text(folder / "part.step")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("“part.step” isn’t a supported model.")));
}

TEST(HeadlessRun, OptionsReachTheEngineAndStagesArePrinted)
{
    const auto folder = freshFolder("options");
    ScopedEnvironment engine("VELLOMAR_ENGINE", writeFakeEngine(folder, {.layers = 4}).string());
    const HeadlessResult run = headless(
        {QStringLiteral("--slice"), QStringLiteral("--printer"), QStringLiteral("m5c"), QStringLiteral("--filament"),
         QStringLiteral("petg"), QStringLiteral("--brim"), QStringLiteral("--acceleration"), QStringLiteral("3000"),
         QStringLiteral("--threads"), QStringLiteral("3"), QStringLiteral("--layer-height"), QStringLiteral("0.3"),
         QStringLiteral("--speed"), QStringLiteral("1.5"), text(writeBox(folder / "cube.stl", 20, 20, 20))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(
        QStringLiteral("Preparing build plate\nSlicing\nGenerating perimeters\nReading toolpaths\n")))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Layers: 4\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Estimated time: 1m 30s\n"))) << run.out.toStdString();

    std::vector<std::string> arguments;
    std::istringstream stream(readFile(folder / "arguments"));
    for (std::string line; std::getline(stream, line);)
        arguments.push_back(line);
    ASSERT_EQ(arguments.size(), 39u);
    EXPECT_EQ(arguments[6], "AnkerMake M5C (0.4 mm nozzle)");
    EXPECT_EQ(arguments[8], "Fast - M5C (0.4 mm nozzle) @ANKER"); // 0.3 mm layers
    EXPECT_EQ(arguments[10], "Generic PETG @ANKER");
    EXPECT_EQ(arguments[15], "3");
    EXPECT_EQ(arguments[19], "5");
    EXPECT_EQ(arguments[21], "3000");
}
