#include "store/StopSignals.h"

#include "store/AppStore.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vellomar {
namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set up once per StopSignals; read by the handler, which may run on any thread.
int pipeEnds[2] = {-1, -1};
struct sigaction previousActions[3];
bool installed = false;

extern "C" void onStopSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = ::write(pipeEnds[1], &byte, 1); // async-signal-safe; a full pipe loses nothing needed
    (void)ignored;
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    if (installed)
        throw std::logic_error("StopSignals: one per process");
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "StopSignals: pipe");
    installed = true;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
        // A signal ignored from the start stays ignored: nohup ignores SIGHUP, a shell ignores
        // SIGINT for the jobs it starts in the background, and they mean it.
        ::sigaction(stopSignals[i], nullptr, &previousActions[i]);
        if (previousActions[i].sa_handler != SIG_IGN)
            ::sigaction(stopSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(stopSignals); ++i)
        ::sigaction(stopSignals[i], &previousActions[i], nullptr);
    delete notifier_;
    for (int& end : pipeEnds) {
        ::close(end);
        end = -1;
    }
    installed = false;
}

void StopSignals::readPipe()
{
    unsigned char numbers[64];
    ssize_t count;
    while ((count = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int number = numbers[i];
            if (received_ == 0) {
                received_ = number;
                emit stopRequested(number);
            } else if (number == received_) {
                std::_Exit(exitStatus(number)); // asked again: the first request did not end it
            }
        }
    }
}

void stopThen(AppStore& store, std::function<void()> done)
{
    store.setPendingAutoSlice(false);
    if (!store.isSlicing()) {
        done();
        return;
    }
    // The connection lives until the slice has ended, then goes with its guard object.
    auto* guard = new QObject(&store);
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    QObject::connect(&store, &AppStore::isSlicingChanged, guard, [&store, guard, once] {
        if (store.isSlicing())
            return;
        guard->deleteLater();
        if (auto run = std::exchange(*once, nullptr))
            run();
    });
    store.cancelSlice();
}

} // namespace vellomar
