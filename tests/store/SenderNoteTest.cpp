// The sender hand-off note and its token-guarded timer.
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace std::chrono_literals;

TEST(SenderNote, OutcomesGiveTheirTexts)
{
    AppStore store;
    EXPECT_EQ(AppStore::defaultSenderNoteLifetime, 7000ms);
    const Uuid before = store.senderNoteToken();
    store.applySenderOutcome(SenderLink::Result::loaded);
    EXPECT_EQ(store.senderNote(), QStringLiteral("Loaded in Draymoor Sender"));
    EXPECT_NE(store.senderNoteToken(), before);
    store.applySenderOutcome(SenderLink::Result::openedForDrag);
    EXPECT_EQ(store.senderNote(), QStringLiteral("Sender opened — drag the highlighted G-code into it"));
    store.applySenderOutcome(SenderLink::Result::notInstalled);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Draymoor Sender isn’t installed. Install it, then try again."));
    EXPECT_EQ(store.senderNote(), QStringLiteral("Sender opened — drag the highlighted G-code into it")); // untouched
}

TEST(SenderNote, OnlyTheLatestNotesTimerClearsIt)
{
    AppStore store;
    store.setSenderNoteLifetime(400ms);
    store.applySenderOutcome(SenderLink::Result::loaded);
    QTest::qWait(200);
    store.applySenderOutcome(SenderLink::Result::openedForDrag);
    QTest::qWait(300); // the first timer has fired and found a newer token
    EXPECT_EQ(store.senderNote(), QStringLiteral("Sender opened — drag the highlighted G-code into it"));
    EXPECT_TRUE(vellomar::testing::waitUntil([&] { return !store.senderNote(); }, 1000ms));
}

TEST(SenderNote, NothingToSendWithoutAPreview)
{
    AppStore store;
    QSignalSpy note(&store, &AppStore::senderNoteChanged);
    store.sendToSender();
    store.revealGCode();
    EXPECT_EQ(note.count(), 0);
    EXPECT_FALSE(store.errorMessage());
}
