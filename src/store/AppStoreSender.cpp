// Handing the G-code to Draymoor Sender and the short-lived confirmation note.

#include "store/AppStore.h"

#include <QTimer>

namespace vellomar {
void AppStore::sendToSender()
{
    if (!gcodeURL_)
        return;
    applySenderOutcome(SenderLink::send(*gcodeURL_));
}

void AppStore::applySenderOutcome(SenderLink::Result outcome)
{
    switch (outcome) {
    case SenderLink::Result::loaded:
        setSenderNote(QStringLiteral("Loaded in Draymoor Sender"));
        break;
    case SenderLink::Result::openedForDrag:
        setSenderNote(QStringLiteral("Sender opened — drag the highlighted G-code into it"));
        break;
    case SenderLink::Result::notInstalled:
        setErrorMessage(QStringLiteral("Draymoor Sender isn’t installed. Install it, then try again."));
        break;
    }
}

void AppStore::setSenderNote(std::optional<QString> note)
{
    setSenderNoteValue(std::move(note));
    const Uuid token = Uuid::generate();
    setSenderNoteToken(token);
    // Only the latest note's own timer may clear it; an older timer finds a newer token and leaves it.
    QTimer::singleShot(senderNoteLifetime_, Qt::PreciseTimer, this, [this, token] {
        if (senderNoteToken_ == token)
            setSenderNoteValue(std::nullopt);
    });
}

} // namespace vellomar
