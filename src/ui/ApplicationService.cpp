/*
 * Receives activate, open and slice calls from the session bus and carries them out through the
 * callbacks in Actions. claim exports the object and takes the name; release undoes both. The
 * slots check their arguments and pass a Pending to carryOut, which queues it until setReady has
 * been called. setReady then empties the queue in order, and later requests run at once.
 */
#include "ui/ApplicationService.h"

#include "ui/RunningWindow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include <utility>

namespace vellomar {

ApplicationService::ApplicationService(Actions actions, QObject* parent)
    : QObject(parent)
    , actions_(std::move(actions))
{
}

ApplicationService::~ApplicationService() { release(); }

void ApplicationService::release()
{
    // An empty name means nothing is claimed, so the destructor may follow an explicit release
    // without harm.
    if (name_.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(name_);
    // The path is worked out from the name, so name_ is cleared last.
    bus.unregisterObject(QString::fromStdString(RunningWindow::objectPath(name_.toStdString())));
    name_.clear();
}

bool ApplicationService::claim(const QString& applicationId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString path = QString::fromStdString(RunningWindow::objectPath(applicationId.toStdString()));
    // Exported before the name is taken, so a caller that sees the name appear already finds the
    // object behind it.
    if (!bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots))
        return false;
    // Never queued and never handed on: the first window keeps the name while it runs.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        applicationId, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // Any other answer takes the export back and leaves name_ empty, so release has nothing to
    // undo.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(path);
        return false;
    }
    name_ = applicationId;
    return true;
}

void ApplicationService::setReady()
{
    // Must be set before the loop: otherwise carryOut would push each request back onto held_ and
    // the loop would not end.
    ready_ = true;
    while (!held_.empty()) {
        Pending pending = std::move(held_.front());
        held_.pop_front();
        carryOut(std::move(pending));
    }
}

void ApplicationService::Activate(const QVariantMap& platformData) { carryOut({{}, false, platformData}); }

void ApplicationService::Open(const QStringList& uris, const QVariantMap& platformData)
{
    Pending pending{{}, false, platformData};
    for (const QString& uri : uris) {
        // Paths are only collected here and carried out after the loop, so one bad URI among three
        // means that none is opened.
        std::optional<std::filesystem::path> path = RunningWindow::localFilePath(uri.toStdString());
        if (!path) {
            // An error reply needs the D-Bus message being answered; a direct C++ call has none.
            if (calledFromDBus())
                sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Not a file of this computer: ") + uri);
            return;
        }
        pending.files.push_back(std::move(*path));
    }
    carryOut(std::move(pending));
}

void ApplicationService::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                        const QVariantMap& platformData)
{
    // "slice" with a parameter is refused with the same error as an unknown name.
    if (actionName != QStringLiteral("slice") || !parameter.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("No such action: ") + actionName);
        return;
    }
    carryOut({{}, true, platformData});
}

void ApplicationService::carryOut(Pending pending)
{
    if (!ready_) {
        held_.push_back(std::move(pending));
        return;
    }
    // Files go first, so that a slice or raise that follows finds them handed over. Two files give
    // two open calls and one bringToFront.
    for (const std::filesystem::path& file : pending.files)
        actions_.open(file);
    if (pending.slice)
        actions_.slice(); // follows the Open that raised the window already
    else
        actions_.bringToFront(pending.platformData);
}

} // namespace vellomar
