// The sender hand-off note and its token-guarded timer.
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace std::chrono_literals;

TEST(SenderNote, OutcomesGiveTheirTexts)
{
    AppStore store;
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
    // The first note's timer runs out while the second note is shown: the second note must stay for
    // its own whole lifetime. Timers never fire early, so only lower bounds are checked; a loaded
    // machine makes the test slower, never wrong.
    AppStore store;
    QSignalSpy changes(&store, &AppStore::senderNoteChanged);
    store.setSenderNoteLifetime(200ms);
    store.applySenderOutcome(SenderLink::Result::loaded);
    store.setSenderNoteLifetime(800ms);
    store.applySenderOutcome(SenderLink::Result::openedForDrag);
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(vellomar::testing::waitUntil([&] { return !store.senderNote(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - second, 800ms) << "an older timer cleared the newer note";
    EXPECT_EQ(changes.count(), 3); // two notes, one clearing
    QTest::qWait(50);
    EXPECT_EQ(changes.count(), 3);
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
