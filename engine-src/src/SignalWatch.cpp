#include "SignalWatch.h"

#include "WrapperError.h"

#include <cerrno>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quenlo {

SignalWatch::SignalWatch()
{
    sigset_t watched;
    sigemptyset(&watched);
    // A stop signal ignored from the start (nohup, a shell's background job) stays ignored.
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(stop, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
            sigaddset(&watched, stop);
    }
    sigaddset(&watched, SIGCHLD);
    sigprocmask(SIG_BLOCK, &watched, &previousMask_);
    descriptor_ = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor_ < 0) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
        throw WrapperError(std::string("Error: signal handling could not be set up: ") + std::strerror(error));
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
}

SignalWatch::~SignalWatch()
{
    // Consume what is still pending, so unblocking does not deliver a late stop request with its
    // default action after the wrapper has already cleaned up and chosen its exit status.
    drain();
    close(descriptor_);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

bool SignalWatch::drain() noexcept
{
    bool childChanged = false;
    signalfd_siginfo info;
    while (read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int number = static_cast<int>(info.ssi_signo);
        if (number == SIGCHLD)
            childChanged = true;
        else if (stopSignal_ == 0)
            stopSignal_ = number;
    }
    return childChanged;
}

} // namespace quenlo
