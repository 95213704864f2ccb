// The window program, started by vellomar-slicer in its own place.
#include "engine/UserFolders.h"
#include "ui/WindowApp.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Vellomar_StorePlugin)
Q_IMPORT_QML_PLUGIN(Vellomar_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vellomar_PlateViewPlugin)

int main(int argc, char** argv)
{
    vellomar::UserFolders::applyToEnvironment(); // Qt's own paths follow the XDG rules too
    return vellomar::runWindow(argc, argv);
}
