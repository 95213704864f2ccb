#include "engine/EngineRunner.h"

#include "model/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace vellomar {
namespace {

// A command line ready for execve, built before the fork: the child may only make
// async-signal-safe calls, so nothing is allocated there.
struct ExactCommand {
    ExactCommand(const std::filesystem::path& executable, const QStringList& arguments,
                 const QProcessEnvironment& environment)
        : path(executable.native())
    {
        words.push_back(path);
        for (const QString& argument : arguments)
            words.push_back(argument.toLocal8Bit().toStdString());
        for (const QString& entry : environment.toStringList())
            variables.push_back(entry.toLocal8Bit().toStdString());
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
    ExactCommand(const ExactCommand&) = delete;
    ExactCommand& operator=(const ExactCommand&) = delete;

    std::string path;
    std::vector<std::string> words;
    std::vector<std::string> variables;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

constexpr int tailLineCount = 12;
constexpr std::size_t outputCheckBytes = 16384;
// An output line longer than this keeps its first bytes only; a core printing without line feeds
// then costs a bounded buffer and linear time.
constexpr std::size_t maxLineBytes = 4096;
// The kept log holds the last lines within this many bytes (at least the tail a failure shows).
constexpr std::size_t maxLogBytes = std::size_t{256} * 1024;
// The last line of a complete G-code file of the core: the end of its closing configuration block.
constexpr std::string_view closingLine = "; prusaslicer_config = end";

// Runs `work` on the main thread's event loop, after everything already queued there, so lines and
// the run's completion reach their consumers in the order they were produced and never re-enter
// the code that produced them.
template <class Work> void postToMainThread(Work&& work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::forward<Work>(work), Qt::QueuedConnection);
    else
        work();
}

// Debian's Qt does not forward its messages to journald, so the warning also goes to syslog(3)
// (which journald collects); qWarning keeps it visible on a terminal and to a message handler.
void warnInSystemLog(const std::string& text)
{
    ::syslog(LOG_USER | LOG_WARNING, "%s", text.c_str());
    qWarning("%s", text.c_str());
}

std::string lastLines(const std::string& log, int count)
{
    std::vector<std::string_view> lines;
    std::string_view rest(log);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty())
            lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::string tail;
    const std::size_t first = lines.size() > static_cast<std::size_t>(count) ? lines.size() - count : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!tail.empty())
            tail += '\n';
        tail += lines[i];
    }
    return tail;
}

// The signal behind a crash: the process died of it (`crashed`), or the wrapper reported its
// core's death by it as 128 + the signal. 11 as a plain exit status counts as SIGSEGV too.
int crashSignal(int exitCode, bool crashed)
{
    const int signal = crashed ? exitCode : exitCode > 128 ? exitCode - 128 : exitCode == SIGSEGV ? SIGSEGV : 0;
    for (int known : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        if (signal == known)
            return signal;
    }
    return 0;
}

std::string signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal " + std::to_string(signal);
    }
}

// One output stream's bytes after its last line feed, at most maxLineBytes of them; the rest of a
// longer line is dropped until its line feed arrives.
struct PendingLine {
    std::string bytes;
    bool overlong = false;

    void append(const char* first, const char* last)
    {
        const std::size_t room = maxLineBytes - bytes.size();
        const auto count = static_cast<std::size_t>(last - first);
        bytes.append(first, std::min(room, count));
        overlong = overlong || count > room;
    }
};

// The line as text: cut back to a whole UTF-8 sequence when it was cut short, invalid bytes as
// U+FFFD, white space and line breaks trimmed at both ends.
QString decodeLine(const PendingLine& line)
{
    std::size_t size = line.bytes.size();
    if (line.overlong) {
        std::size_t start = size;
        while (start > 0 && (static_cast<unsigned char>(line.bytes[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0 && static_cast<unsigned char>(line.bytes[start - 1]) >= 0xC0)
            size = start - 1; // a sequence the cut left unfinished
    }
    return QString::fromUtf8(line.bytes.data(), static_cast<qsizetype>(size)).trimmed();
}

} // namespace

// The state of one run. It lives on the runner's thread: the process's signals, the completion and
// the waiting coroutine all run there, so it needs no lock of its own. It outlives the runner while
// the coroutine waits on it.
class EngineRunner::RunState {
public:
    using LineHandler = std::function<void(const QString& line)>;

    RunState(std::filesystem::path output, LineHandler onLine)
        : output_(std::move(output))
        , onLine_(std::make_shared<LineHandler>(std::move(onLine)))
    {
    }

    // Cuts complete lines out of one stream's bytes (each line decoded whole, invalid UTF-8 as
    // U+FFFD, at most maxLineBytes of it kept), logs the non-blank ones and schedules their
    // delivery. Only the new bytes are searched for line feeds.
    void ingest(const QByteArray& bytes, bool isError)
    {
        if (bytes.isEmpty())
            return;
        PendingLine& pending = isError ? errPending_ : outPending_;
        QStringList lines;
        const char* cursor = bytes.constData();
        const char* const end = cursor + bytes.size();
        while (cursor != end) {
            const char* feed =
                static_cast<const char*>(std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor)));
            pending.append(cursor, feed ? feed : end);
            if (!feed)
                break;
            cursor = feed + 1;
            QString line = decodeLine(pending);
            pending = PendingLine{};
            if (line.isEmpty())
                continue;
            keepInLog(line);
            lines.append(std::move(line));
        }
        if (lines.isEmpty() || !*onLine_)
            return;
        postToMainThread([onLine = onLine_, lines = std::move(lines)] {
            for (const QString& line : lines)
                (*onLine)(line);
        });
    }

    // The process ended with `exitCode` (its exit status, or the signal number when `crashed`).
    void finish(int exitCode, bool crashed, bool cancelled)
    {
        if (finished_)
            return;
        if (cancelled)
            return complete(std::make_exception_ptr(EngineError::cancelled()));
        if (exitCode == 0 && !crashed)
            return complete(EngineRunResult{exitCode, log_});
        const std::string tail = lastLines(log_, tailLineCount);
        if (const int signal = crashSignal(exitCode, crashed)) {
            // The core is known to crash in its destructors after the G-code is complete; a file
            // without the core's closing block was cut short by the crash.
            if (!hasClosingBlock(output_)) {
                std::string message =
                    "The slicing engine crashed (" + signalName(signal) + ") before the G-code was complete";
                message += tail.empty() ? "." : ".\n\n" + tail;
                return complete(std::make_exception_ptr(EngineError::failed(std::move(message))));
            }
            warnInSystemLog("Warning: quenlo-slicer-engine crashed during teardown (exit " + std::to_string(exitCode) +
                            " / " + signalName(signal) + ") after writing G-code. Ignoring destructor crash.");
            return complete(EngineRunResult{exitCode, log_});
        }
        std::string message = "The slicing engine exited with code " + std::to_string(exitCode);
        message += tail.empty() ? "." : ".\n\n" + tail;
        complete(std::make_exception_ptr(EngineError::failed(std::move(message))));
    }

    // The run ended without an exit status (launch failure, runner destroyed).
    void finish(std::exception_ptr error)
    {
        if (!finished_)
            complete(std::move(error));
    }

    bool isFinished() const { return finished_; }

    // The one-shot completion run() waits on.
    struct Completion {
        std::shared_ptr<RunState> state;
        bool await_ready() const noexcept { return state->finished_; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiter_ = waiter; }
        EngineRunResult await_resume()
        {
            if (auto* error = std::get_if<std::exception_ptr>(&state->outcome_))
                std::rethrow_exception(*error);
            return std::get<EngineRunResult>(std::move(state->outcome_));
        }
    };

private:
    // Appends the line; once the log holds twice its bound, the oldest whole lines go, so the
    // trimming stays linear in the bytes logged.
    void keepInLog(const QString& line)
    {
        log_ += line.toStdString();
        log_ += '\n';
        if (log_.size() <= 2 * maxLogBytes)
            return;
        const std::size_t cut = log_.find('\n', log_.size() - maxLogBytes);
        log_.erase(0, cut == std::string::npos ? 0 : cut + 1);
    }

    void complete(std::variant<EngineRunResult, std::exception_ptr> outcome)
    {
        finished_ = true;
        outcome_ = std::move(outcome);
        if (std::coroutine_handle<> waiter = std::exchange(waiter_, nullptr))
            postToMainThread([waiter] { waiter.resume(); });
    }

    std::filesystem::path output_;
    std::shared_ptr<LineHandler> onLine_;
    PendingLine outPending_, errPending_; // bytes after the last line feed, per stream
    std::string log_;                     // the last delivered lines, each with a line feed, both streams interleaved
    bool finished_ = false;
    std::variant<EngineRunResult, std::exception_ptr> outcome_;
    std::coroutine_handle<> waiter_;
};

EngineRunner::EngineRunner(QObject* parent)
    : QObject(parent)
{
}

EngineRunner::~EngineRunner()
{
    if (process_) {
        QObject::disconnect(process_, nullptr, this, nullptr);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(-1); // SIGKILL cannot be ignored; this only reaps the child
        }
        delete process_;
        process_ = nullptr;
    }
    if (state_)
        state_->finish(std::make_exception_ptr(EngineError::cancelled()));
}

QCoro::Task<EngineRunResult> EngineRunner::run(std::filesystem::path executable, QStringList arguments,
                                               std::filesystem::path output,
                                               std::function<void(const QString& line)> onLine)
{
    if (state_)
        throw std::logic_error("EngineRunner::run called twice on one runner");
    auto state = std::make_shared<RunState>(std::move(output), std::move(onLine));

    auto* process = new QProcess(this);
    process->setProgram(QFile::decodeName(executable.c_str()));
    process->setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SLIC3R_LOGLEVEL"), QStringLiteral("3"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // The engine must not outlive the application: a killed application would leave it writing on.
    // The kernel sends SIGTERM (the wrapper's stop request) when the forking thread ends; an
    // application that died before the request was made is caught by its pid. Runs in the child
    // between fork and exec, so only async-signal-safe calls.
    const pid_t application = ::getpid();
    // QProcess takes the program as text, and a path that is not UTF-8 (an install prefix in
    // Latin-1, say) does not survive that: such an executable is started here, by its bytes, with
    // the arguments and environment QProcess would give it. Should that fail, QProcess's own start
    // fails and reports it.
    const std::shared_ptr<const ExactCommand> exact =
        QFile::encodeName(QFile::decodeName(executable.c_str())).toStdString() == executable.native()
            ? nullptr
            : std::make_shared<const ExactCommand>(executable, arguments, environment);
    process->setChildProcessModifier([application, exact] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != application)
            ::_exit(127);
        if (exact)
            ::execve(exact->path.c_str(), exact->argv.data(), exact->envp.data());
    });

    connect(process, &QProcess::readyReadStandardOutput, this,
            [process, state] { state->ingest(process->readAllStandardOutput(), false); });
    connect(process, &QProcess::readyReadStandardError, this,
            [process, state] { state->ingest(process->readAllStandardError(), true); });
    connect(process, &QProcess::finished, this, [this, process, state](int exitCode, QProcess::ExitStatus status) {
        // After a crash exitCode() is the signal number (11 for SIGSEGV).
        QObject::disconnect(process, &QProcess::readyReadStandardOutput, this, nullptr);
        QObject::disconnect(process, &QProcess::readyReadStandardError, this, nullptr);
        state->ingest(process->readAllStandardOutput(), false);
        state->ingest(process->readAllStandardError(), true);
        bool cancelled;
        {
            std::lock_guard guard(lock_);
            cancelled = cancelled_;
        }
        state->finish(exitCode, status == QProcess::CrashExit, cancelled);
    });
    connect(process, &QProcess::errorOccurred, this, [process, state](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            state->finish(std::make_exception_ptr(EngineLaunchError(process->errorString().toStdString())));
    });

    bool cancelledBeforeLaunch;
    {
        std::lock_guard guard(lock_);
        process_ = process;
        state_ = state;
        cancelledBeforeLaunch = cancelled_;
    }
    if (cancelledBeforeLaunch)
        throw EngineError::cancelled();

    process->start(QIODevice::ReadOnly);
    // A cancel() from another thread between the check above and the launch found nothing to stop.
    bool cancelledDuringLaunch;
    {
        std::lock_guard guard(lock_);
        cancelledDuringLaunch = cancelled_;
    }
    if (cancelledDuringLaunch)
        terminateProcess();

    // Only the state is used after this point: the runner may be gone when the run resumes.
    // The awaiter is a named local: GCC 12 destroys a temporary awaiter in `co_return co_await`
    // twice (GCC bug 100611), which released the run state early.
    RunState::Completion completion{state};
    co_return co_await completion;
}

void EngineRunner::cancel()
{
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        if (!process_)
            return;
    }
    if (QThread::currentThread() == thread())
        terminateProcess();
    else
        QMetaObject::invokeMethod(this, &EngineRunner::terminateProcess, Qt::QueuedConnection);
}

void EngineRunner::terminateProcess()
{
    if (process_ && process_->state() != QProcess::NotRunning)
        process_->terminate();
}

void EngineRunner::parseGeneratedGCode(const std::filesystem::path& at)
{
    struct stat attributes;
    if (::stat(at.c_str(), &attributes) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw EngineError::missingOutput();
        throw FileSystemError(at, errno);
    }
    if (attributes.st_size <= 0)
        throw EngineError::missingOutput();

    const int descriptor = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw FileSystemError(at, errno);
    std::array<char, outputCheckBytes> head;
    std::size_t size = 0;
    int readError = 0;
    while (size < head.size()) {
        const ssize_t count = ::read(descriptor, head.data() + size, head.size() - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            readError = errno;
        if (count <= 0)
            break;
        size += static_cast<std::size_t>(count);
    }
    (void)::close(descriptor);
    if (readError != 0)
        throw FileSystemError(at, readError);

    // Searching the raw bytes finds exactly what a search of the UTF-8 decoded text finds: the
    // markers are ASCII and decoding only replaces non-ASCII bytes.
    const std::string_view text(head.data(), size);
    for (std::string_view marker : {"G1", "G0", "G21", "G90", ";HEADER", "M73"}) {
        if (text.find(marker) != std::string_view::npos)
            return;
    }
    throw EngineError::missingOutput();
}

bool EngineRunner::hasClosingBlock(const std::filesystem::path& at)
{
    const int descriptor = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat attributes;
    std::array<char, 4096> tail;
    ssize_t count = -1;
    if (::fstat(descriptor, &attributes) == 0 && S_ISREG(attributes.st_mode)) {
        const off_t from = std::max<off_t>(0, attributes.st_size - static_cast<off_t>(tail.size()));
        do {
            count = ::pread(descriptor, tail.data(), tail.size(), from);
        } while (count < 0 && errno == EINTR);
    }
    (void)::close(descriptor);
    if (count <= 0)
        return false;
    std::string_view text(tail.data(), static_cast<std::size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text.ends_with(closingLine) &&
           (text.size() == closingLine.size() || text[text.size() - closingLine.size() - 1] == '\n');
}

} // namespace vellomar
