// The application entry. With --headless it slices from the command line; the window comes with
// the next milestone.
#include "cli/HeadlessRun.h"
#include "engine/UserFolders.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc); // exact bytes, before Qt reads them
    vellomar::UserFolders::applyToEnvironment();                 // Qt's own paths follow the XDG rules too
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vellomar"));
    QCoreApplication::setApplicationName(QStringLiteral("Vellomar Slicer"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!QCoreApplication::arguments().contains(QStringLiteral("--headless"))) {
        err << "Vellomar Slicer: the window is not available yet; run with --headless to slice from the command "
               "line.\n";
        return 2;
    }
    return vellomar::runHeadless(arguments, out, err);
}
