// Reading the engine's output lines as progress.
#include "StoreTestSupport.h"

#include "store/SliceProgress.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellomar;

// Feeds single lines of engine output to SliceProgress::stageForLine, which returns a stage text
// or nothing, and then runs a sequence of lines through AppStore::consume. A number of up to three
// digits before an arrow gives the trimmed message after it, a percentage gives a "Slicing" text
// built from at most three digits (1234% yields 234), and a plain line counts when it contains
// "slicing" in either letter case. An arrow with no message gives no stage.
TEST(SliceProgress, LineFormsGiveTheirStage)
{
    // 8 characters of prefix and 92 of filler make 100, well past the cut at 64.
    const QString slicing100 = QStringLiteral("Slicing ") + QString(92, u'x');
    const struct {
        QString line;
        std::optional<QString> stage;
    } cases[] = {
        {QStringLiteral("30 => Generating perimeters"), QStringLiteral("Generating perimeters")},
        {QStringLiteral("  100=>\tExporting G-code\t "), QStringLiteral("Exporting G-code")},
        {QStringLiteral("30 =>"), std::nullopt},
        {QStringLiteral("30 =>   \t"), std::nullopt},
        {QStringLiteral("Progress 42% done"), QStringLiteral("Slicing · 42%")},
        {QStringLiteral("1234% odd"), QStringLiteral("Slicing · 234%")},
        {slicing100, slicing100.left(64) + QStringLiteral("…")},
        {QStringLiteral("Slicing object cube"), QStringLiteral("Slicing object cube")},
        {QStringLiteral("RESLICING"), QStringLiteral("RESLICING")},
        {QStringLiteral("loading config"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("1000 => too many digits"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SliceProgress::stageForLine(c.line), c.stage) << c.line.toStdString();
}

TEST(SliceProgress, CutsCountUserPerceivedCharacters)
{
    // "é" written as e + combining acute is one character the user sees, two UTF-16 units.
    const QString accented = QStringLiteral("e\u0301");
    QString message;
    for (int i = 0; i < 80; ++i)
        message += accented;
    // 80 accented letters go in and 72 come out, without an ellipsis in the arrow form; at two
    // units each that is the 144 below.
    const std::optional<QString> stage = SliceProgress::stageForLine(QStringLiteral("5 => ") + message);
    ASSERT_TRUE(stage);
    EXPECT_EQ(SliceProgress::graphemeCount(*stage), 72);
    EXPECT_EQ(stage->size(), 144);

    QString flags = QStringLiteral("slicing ");
    for (int i = 0; i < 70; ++i)
        flags += QStringLiteral("\U0001F1E9\U0001F1EA"); // one flag, four UTF-16 units
    // The prefix uses 8 of the 64 characters, which leaves room for 56 whole flags; a cut at 64
    // UTF-16 units would keep only 14.
    const std::optional<QString> cut = SliceProgress::stageForLine(flags);
    ASSERT_TRUE(cut);
    EXPECT_EQ(SliceProgress::graphemeCount(*cut), 65); // 64 and the ellipsis
    EXPECT_TRUE(cut->endsWith(QStringLiteral("\U0001F1E9\U0001F1EA…")));
}

TEST(SliceProgress, TheStoreIgnoresARepeatedLine)
{
    AppStore store;
    QSignalSpy stage(&store, &AppStore::sliceStageChanged);
    store.consume(QStringLiteral("30 => Generating perimeters"));
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Generating perimeters"));
    EXPECT_EQ(store.lastLogLine(), QStringLiteral("30 => Generating perimeters"));
    store.consume(QStringLiteral("Progress 42% done"));
    // Seen before, but not directly before, so it signals again: perimeters, 42%, perimeters make
    // the three.
    store.consume(QStringLiteral("30 => Generating perimeters"));
    store.consume(QStringLiteral("30 => Generating perimeters")); // the verbatim repeat is ignored
    EXPECT_EQ(stage.count(), 3);
    store.consume(QStringLiteral("Progress 42% done"));
    EXPECT_EQ(store.sliceStage(), QStringLiteral("Slicing · 42%"));
}
