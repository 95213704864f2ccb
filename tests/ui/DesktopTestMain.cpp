// The desktop tests talk over a session bus of their own, a dbus-daemon started here, so that no
// test reaches a window running in the real session. Listing the tests needs no bus.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts `dbus-daemon --session` (ended with this process, even a killed one) and points
// DBUS_SESSION_BUS_ADDRESS at it; returns its process id, or -1.
pid_t startPrivateBus()
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string address;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        address += c;
    ::close(pipeEnds[0]);
    if (pid < 0 || address.empty())
        return -1;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const pid_t bus = startPrivateBus();
    if (bus < 0) {
        std::fprintf(stderr, "cannot start a private session bus (dbus-daemon)\n");
        return 1;
    }
    int result = 0;
    {
        QCoreApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    return result;
}
