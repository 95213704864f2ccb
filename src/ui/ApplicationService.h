#pragma once
// The running window's side of the one-window rule: the freedesktop application interface
// (org.freedesktop.Application) on the session bus under the application's id, through which a
// later launch hands over its files (RunningWindow::handOver). Requests are held until the window
// has opened its own start-up models, then carried out in the order they came.

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

namespace vellomar {

class ApplicationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // What the window does for a request: open one model file (exact bytes), slice the plate once
    // its models have loaded, come to the front (with the launch's platform data).
    struct Actions {
        std::function<void(const std::filesystem::path&)> open;
        std::function<void()> slice;
        std::function<void(const QVariantMap&)> bringToFront;
    };

    explicit ApplicationService(Actions actions, QObject* parent = nullptr);
    ~ApplicationService() override;
    ApplicationService(const ApplicationService&) = delete;
    ApplicationService& operator=(const ApplicationService&) = delete;

    // Exports the interface and takes the well-known name `applicationId` on the session bus.
    // False when there is no session bus or another process owns the name (nothing stays
    // registered then).
    bool claim(const QString& applicationId);

    // Gives the name up, so that launches from now on open a window of their own (call it when
    // the window has closed). Also done on destruction.
    void release();

    // From now on requests are carried out as they come; the held ones first, in order.
    void setReady();

public Q_SLOTS:
    // org.freedesktop.Application. A peer is trusted with nothing but what a file opener takes:
    // Open refuses the whole call (InvalidArgs) when any URI is not a file of this computer, and
    // ActivateAction knows only "slice", without a parameter.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData);

private:
    struct Pending {
        std::vector<std::filesystem::path> files;
        bool slice = false;
        QVariantMap platformData;
    };
    void carryOut(Pending pending);

    Actions actions_;
    bool ready_ = false;
    std::deque<Pending> held_;
    QString name_; // the well-known name while claimed
};

} // namespace vellomar
