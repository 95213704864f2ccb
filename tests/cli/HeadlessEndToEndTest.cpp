// End to end with the real engine: the shipped sample model sliced through the command line.
#include "StoreTestSupport.h"

#include "cli/HeadlessRun.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace vellomar::testing;

TEST_F(EndToEnd, HeadlessJsonReportsTheSlice)
{
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int code =
        runHeadless({"vellomar-slicer", "--headless", "--slice", "--json", sample.string()}, outStream, errStream);
    ASSERT_EQ(code, 0) << err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_TRUE(json["error"].isNull());
    const QJsonObject slice = json["slice"].toObject();
    EXPECT_GE(slice["layers"].toInt(), 95);
    EXPECT_TRUE(std::filesystem::exists(slice["gcode"].toString().toStdString()));
    EXPECT_TRUE(std::filesystem::exists(slice["package"].toString().toStdString()));
    EXPECT_GT(slice["estimatedSeconds"].toDouble(), 60);
    EXPECT_GT(slice["filamentGrams"].toDouble(), 1);
    EXPECT_TRUE(slice["materialCost"].isNull()); // no spool price in the test preferences
    EXPECT_GT(slice["sliceSeconds"].toDouble(), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("Reading toolpaths")));
}
