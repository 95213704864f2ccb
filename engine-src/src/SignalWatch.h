#pragma once
// The wrapper's signals, read synchronously. SIGTERM, SIGINT and SIGHUP (a stop request: the
// runner's cancel) and SIGCHLD are blocked for the process and delivered through a signalfd, so the
// wait loop sees them as readable input and every exit path runs the normal clean-up. A stop signal
// that is ignored when the wrapper starts (nohup) stays ignored.

#include <signal.h>

namespace quenlo {

class SignalWatch {
public:
    // Blocks the four signals and opens the signalfd; also ignores SIGPIPE (a closed log reader
    // must not kill the wrapper). Throws WrapperError when the signalfd cannot be made.
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int descriptor() const noexcept { return descriptor_; }
    // The mask in force before the constructor; a child process gets it back before exec.
    const sigset_t& previousMask() const noexcept { return previousMask_; }

    // Reads every pending signal without waiting. Returns true when SIGCHLD was among them.
    bool drain() noexcept;
    // The first stop signal received (SIGTERM, SIGINT or SIGHUP), or 0.
    int stopSignal() const noexcept { return stopSignal_; }

private:
    int descriptor_ = -1;
    sigset_t previousMask_{};
    struct sigaction previousPipe_ {};
    int stopSignal_ = 0;
};

} // namespace quenlo
