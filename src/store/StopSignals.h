#pragma once
// SIGTERM, SIGINT and SIGHUP (a `kill`, Ctrl-C, a closed terminal or the end of the session) as a
// Qt signal on the event loop, so the application can end the way a user's Cancel and Quit end it
// instead of dying with its engine still running. The handlers only write the signal number to a
// pipe; a QSocketNotifier reads it on the thread that made the object. The same signal again (a
// second Ctrl-C) ends the process at once with 128 + its number, for a shutdown that hangs; another
// stop signal after the first (a logout sends SIGTERM and SIGHUP) changes nothing.
//
// One object per process, made on the main thread once the QCoreApplication exists; destroying it
// puts the previous handlers back. A signal that is ignored when it is made (nohup, a background
// job of a shell) stays ignored. Child processes start with the default actions (exec resets
// caught signals), and no signal is blocked.
//
// The window and the command line use it the same way:
//
//     StopSignals stop;
//     QObject::connect(&stop, &StopSignals::stopRequested, &application, [&](int signal) {
//         stopThen(store, [signal] { QCoreApplication::exit(StopSignals::exitStatus(signal)); });
//     });

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vellomar {

class AppStore;

class StopSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers. Throws std::logic_error when another StopSignals exists, and
    // std::system_error when the pipe cannot be made.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // The first stop signal received, or 0.
    int received() const noexcept { return received_; }
    // The exit status of a process ended by `signal`: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    static constexpr int exitStatus(int signal) noexcept { return 128 + signal; }

signals:
    // The first stop signal, once, delivered through the event loop.
    void stopRequested(int signal);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

// Ends the store's work as the window's Cancel does, then calls `done` once: a pending slice
// request is dropped and a slice in flight is cancelled, and `done` runs when it has finished (its
// engine stopped, its working files removed); with no slice in flight, at once. Background model
// loads are not waited for.
void stopThen(AppStore& store, std::function<void()> done);

} // namespace vellomar
