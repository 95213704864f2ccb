#include "CoreProcess.h"

#include "WrapperError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKillDelay = std::chrono::milliseconds(800);

cpu_set_t firstProcessors(unsigned limit)
{
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof current, &current) != 0)
        return current;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < limit; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return chosen;
}

// A line longer than this keeps its first bytes only; the rest up to its line feed is dropped, so
// a core printing without line feeds costs a bounded buffer and linear time.
constexpr std::size_t kMaxLineBytes = 4096;
// Read per stream before the wait loop looks at the stop signals again, so a core that never stops
// printing cannot keep a stop request from being answered.
constexpr std::size_t kReadPerTurn = 1u << 20;

// One output stream of the child: a non-blocking pipe end and the bytes after its last line feed.
struct Stream {
    int descriptor = -1;
    bool isError = false;
    std::string pending;
    bool overlong = false; // pending holds the start of a longer line; the rest is dropped

    // Reads what is available, up to kReadPerTurn; returns false at end of stream or on a read error.
    bool pump(const LineHandler& onLine)
    {
        char chunk[65536];
        for (std::size_t taken = 0; taken < kReadPerTurn;) {
            const ssize_t count = read(descriptor, chunk, sizeof chunk);
            if (count > 0) {
                deliver(onLine, chunk, chunk + count);
                taken += static_cast<std::size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            return false;
        }
        return true;
    }

    // Cuts the lines out of newly read bytes; only these are searched for line feeds.
    void deliver(const LineHandler& onLine, const char* first, const char* last)
    {
        while (first != last) {
            const char* feed =
                static_cast<const char*>(std::memchr(first, '\n', static_cast<std::size_t>(last - first)));
            keep(first, feed != nullptr ? feed : last);
            if (feed == nullptr)
                return;
            onLine(pending, isError);
            pending.clear();
            overlong = false;
            first = feed + 1;
        }
    }

    void keep(const char* first, const char* last)
    {
        if (overlong)
            return;
        const std::size_t room = kMaxLineBytes - pending.size();
        const auto count = static_cast<std::size_t>(last - first);
        pending.append(first, std::min(room, count));
        if (count <= room)
            return;
        overlong = true;
        // The cut may fall inside a UTF-8 sequence; the unfinished sequence goes too.
        std::size_t end = pending.size();
        while (end > 0 && (static_cast<unsigned char>(pending[end - 1]) & 0xC0) == 0x80)
            --end;
        if (end > 0 && static_cast<unsigned char>(pending[end - 1]) >= 0xC0)
            pending.resize(end - 1);
    }

    void finish(const LineHandler& onLine)
    {
        if (!pending.empty())
            onLine(pending, isError);
        pending.clear();
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
    }
};

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw WrapperError(std::string("Error: the core could not be started: ") + std::strerror(errno));
        read = ends[0];
        write = ends[1];
    }
    ~Pipe()
    {
        if (read >= 0)
            close(read);
        if (write >= 0)
            close(write);
    }
    int takeRead()
    {
        const int end = read;
        read = -1;
        return end;
    }
    void closeWrite()
    {
        close(write);
        write = -1;
    }
};

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

} // namespace

std::string selectedProcessors(unsigned limit)
{
    const cpu_set_t chosen = firstProcessors(limit);
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &chosen))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &chosen))
            ++last;
        if (!list.empty())
            list += ',';
        list += std::to_string(cpu);
        if (last > cpu)
            list += '-' + std::to_string(last);
        cpu = last;
    }
    return list;
}

CoreOutcome runCore(const CoreRun& run, SignalWatch& signals, const LineHandler& onLine)
{
    signals.drain();
    if (signals.stopSignal() != 0)
        return {128 + signals.stopSignal(), signals.stopSignal()};

    // Everything the child needs is prepared here: between fork and exec only async-signal-safe
    // calls are made.
    const std::string program = run.executable.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : run.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : run.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const bool limitProcessors = run.processorLimit > 0;
    const cpu_set_t processors = firstProcessors(limitProcessors ? run.processorLimit : 0);
    const int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullInput < 0)
        throw WrapperError(std::string("Error: /dev/null could not be opened: ") + std::strerror(errno));
    Pipe out, err, execReport;
    const pid_t parent = getpid();
    const sigset_t childMask = signals.previousMask();

    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(nullInput);
        throw WrapperError(std::string("Error: the core could not be started: ") + std::strerror(error));
    }
    if (child == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGPIPE, &standard, nullptr);
        sigprocmask(SIG_SETMASK, &childMask, nullptr);
        setpgid(0, 0);
        // The core must not outlive a wrapper that is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(nullInput, STDIN_FILENO);
        dup2(out.write, STDOUT_FILENO);
        dup2(err.write, STDERR_FILENO);
        if (limitProcessors)
            sched_setaffinity(0, sizeof processors, &processors);
        execve(program.c_str(), argv.data(), envp.data());
        const int error = errno;
        ssize_t ignored = write(execReport.write, &error, sizeof error);
        (void)ignored;
        _exit(127);
    }

    setpgid(child, child); // also here, so a stop request cannot reach the group before it exists
    close(nullInput);
    out.closeWrite();
    err.closeWrite();
    execReport.closeWrite();
    int execError = 0;
    ssize_t reported;
    do {
        reported = read(execReport.read, &execError, sizeof execError);
    } while (reported < 0 && errno == EINTR);
    if (reported == static_cast<ssize_t>(sizeof execError)) {
        int ignored;
        waitpid(child, &ignored, 0);
        throw WrapperError("Error: the core " + program + " could not be started: " + std::strerror(execError));
    }

    Stream streams[2];
    streams[0].descriptor = out.takeRead();
    streams[1].descriptor = err.takeRead();
    streams[1].isError = true;
    for (Stream& stream : streams)
        fcntl(stream.descriptor, F_SETFL, fcntl(stream.descriptor, F_GETFL) | O_NONBLOCK);

    CoreOutcome outcome;
    bool exited = false;
    bool stopping = false;
    bool killed = false;
    Clock::time_point killAt{};
    while (true) {
        pollfd watched[3];
        int count = 0;
        watched[count++] = {signals.descriptor(), POLLIN, 0};
        for (Stream& stream : streams) {
            if (stream.descriptor >= 0)
                watched[count++] = {stream.descriptor, POLLIN, 0};
        }
        int timeout = -1;
        if (stopping && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        if (poll(watched, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR)
            break;

        signals.drain();
        if (signals.stopSignal() != 0 && !stopping) {
            stopping = true;
            outcome.stopSignal = signals.stopSignal();
            kill(-child, signals.stopSignal());
            killAt = Clock::now() + kKillDelay;
        }
        for (Stream& stream : streams) {
            if (stream.descriptor >= 0 && !stream.pump(onLine))
                stream.finish(onLine);
        }
        if (!exited) {
            int waitStatus = 0;
            if (waitpid(child, &waitStatus, WNOHANG) == child) {
                exited = true;
                outcome.exitStatus = statusOf(waitStatus);
            }
        }
        if (stopping && !killed && Clock::now() >= killAt) {
            kill(-child, SIGKILL);
            killed = true;
        }
        if (exited) {
            // The core is gone: read what its pipes still hold, without waiting for a descendant
            // that may keep them open.
            for (Stream& stream : streams) {
                if (stream.descriptor >= 0)
                    stream.pump(onLine);
                stream.finish(onLine);
            }
            break;
        }
    }
    if (!exited) {
        kill(-child, SIGKILL);
        int waitStatus = 0;
        waitpid(child, &waitStatus, 0);
        outcome.exitStatus = statusOf(waitStatus);
    }
    if (stopping) {
        kill(-child, SIGKILL); // stragglers in the core's group
        outcome.exitStatus = 128 + outcome.stopSignal;
    }
    return outcome;
}

} // namespace quenlo
