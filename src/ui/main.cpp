// The application entry: the window, or with --headless the command-line slicer.
#include "cli/HeadlessRun.h"
#include "engine/UserFolders.h"
#include "ui/WindowApp.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <cstring>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Vellomar_StorePlugin)
Q_IMPORT_QML_PLUGIN(Vellomar_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vellomar_PlateViewPlugin)

int main(int argc, char** argv)
{
    vellomar::UserFolders::applyToEnvironment(); // Qt's own paths follow the XDG rules too
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) {
            const std::vector<std::string> arguments(argv, argv + argc); // exact bytes, before Qt reads them
            QCoreApplication application(argc, argv);
            QCoreApplication::setOrganizationName(QStringLiteral("Vellomar"));
            QCoreApplication::setApplicationName(QStringLiteral("Vellomar Slicer"));
            QTextStream out(stdout);
            QTextStream err(stderr);
            return vellomar::runHeadless(arguments, out, err);
        }
    return vellomar::runWindow(argc, argv);
}
