// The application entry: with --headless the command-line slicer, else the window, which is a
// program of its own (vellomar-slicer-window in the programs folder) started in this process's
// place. The command line never loads the window's libraries, so a headless slice starts in a few
// milliseconds.
#include "cli/HeadlessRun.h"
#include "engine/EngineRunner.h"
#include "engine/UserFolders.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The command line answers these itself: its usage covers the window's, and needs no display.
bool isCommandLineRequest(const char* argument)
{
    for (const char* request : {"--headless", "--help", "-h", "--help-all"})
        if (std::strcmp(argument, request) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    vellomar::UserFolders::applyToEnvironment(); // Qt's own paths follow the XDG rules too
    for (int i = 1; i < argc; ++i)
        if (isCommandLineRequest(argv[i])) {
            const std::vector<std::string> arguments(argv, argv + argc); // exact bytes, before Qt reads them
            QCoreApplication application(argc, argv);
            QCoreApplication::setOrganizationName(QStringLiteral("Vellomar"));
            QCoreApplication::setApplicationName(QStringLiteral("Vellomar Slicer"));
            QTextStream out(stdout);
            QTextStream err(stderr);
            return vellomar::runHeadless(arguments, out, err);
        }
    // The same process, arguments and environment: a desktop's startup notification, the launch's
    // process group and the file names' bytes all carry over.
    const std::optional<std::filesystem::path> window = vellomar::EngineRunner::applicationProgram(VELLOMAR_WINDOW);
    if (window)
        ::execv(window->c_str(), argv);
    std::fprintf(stderr, "Vellomar Slicer: the window (%s) is missing from this installation%s%s.\n", VELLOMAR_WINDOW,
                 window ? ": " : "", window ? std::strerror(errno) : "");
    return 1;
}
