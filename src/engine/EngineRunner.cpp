#include "engine/EngineRunner.h"

#include "model/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QtGlobal>

#include <array>
#include <cerrno>
#include <coroutine>
#include <exception>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace vellomar {
namespace {

constexpr int tailLineCount = 12;
constexpr std::size_t outputCheckBytes = 16384;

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

    // Decodes one chunk of a stream (invalid UTF-8 becomes U+FFFD; a character split across two
    // chunks becomes replacement characters), cuts complete lines out of that stream's buffer, logs
    // the non-blank ones and schedules their delivery.
    void ingest(const QByteArray& bytes, bool isError)
    {
        if (bytes.isEmpty())
            return;
        QString& buffer = isError ? errBuffer_ : outBuffer_;
        buffer += QString::fromUtf8(bytes);
        QStringList lines;
        qsizetype start = 0;
        for (qsizetype end; (end = buffer.indexOf(QLatin1Char('\n'), start)) >= 0; start = end + 1) {
            QString line = buffer.mid(start, end - start).trimmed();
            if (line.isEmpty())
                continue;
            log_ += line.toStdString();
            log_ += '\n';
            lines.append(std::move(line));
        }
        buffer.remove(0, start);
        if (lines.isEmpty() || !*onLine_)
            return;
        postToMainThread([onLine = onLine_, lines = std::move(lines)] {
            for (const QString& line : lines)
                (*onLine)(line);
        });
    }

    // The process ended with `exitCode` (its exit status, or the signal number after a crash).
    void finish(int exitCode, bool cancelled)
    {
        if (finished_)
            return;
        if (cancelled)
            return complete(std::make_exception_ptr(EngineError::cancelled()));
        if (exitCode == 0)
            return complete(EngineRunResult{exitCode, log_});
        if (exitCode == 11 || exitCode == 139) {
            // The core is known to crash in its destructors after the G-code is complete.
            try {
                parseGeneratedGCode(output_);
            } catch (...) {
                return complete(std::make_exception_ptr(EngineError::missingOutput()));
            }
            warnInSystemLog("Warning: quenlo-slicer-engine crashed during teardown (exit " + std::to_string(exitCode) +
                            " / SIGSEGV) after writing G-code. Ignoring destructor crash.");
            return complete(EngineRunResult{exitCode, log_});
        }
        const std::string tail = lastLines(log_, tailLineCount);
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
    void complete(std::variant<EngineRunResult, std::exception_ptr> outcome)
    {
        finished_ = true;
        outcome_ = std::move(outcome);
        if (std::coroutine_handle<> waiter = std::exchange(waiter_, nullptr))
            postToMainThread([waiter] { waiter.resume(); });
    }

    std::filesystem::path output_;
    std::shared_ptr<LineHandler> onLine_;
    QString outBuffer_, errBuffer_; // text after the last line feed, per stream
    std::string log_;               // every delivered line and a line feed, both streams interleaved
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

    connect(process, &QProcess::readyReadStandardOutput, this,
            [process, state] { state->ingest(process->readAllStandardOutput(), false); });
    connect(process, &QProcess::readyReadStandardError, this,
            [process, state] { state->ingest(process->readAllStandardError(), true); });
    connect(process, &QProcess::finished, this, [this, process, state](int exitCode, QProcess::ExitStatus) {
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
        state->finish(exitCode, cancelled);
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

} // namespace vellomar
