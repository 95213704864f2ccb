#include "ui/WindowApp.h"

#include "store/AppStore.h"
#include "store/StopSignals.h"
#include "ui/StartupModels.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

namespace vellomar {

int runWindow(int& argc, char** argv)
{
    // Read before Qt sees them: QCoreApplication::arguments() decodes file names lossily.
    const std::vector<std::string> arguments = rawArguments(argc, argv);

    QGuiApplication application(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Vellomar"));
    QGuiApplication::setApplicationName(QStringLiteral("Vellomar Slicer"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vellomar Slicer"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vellomar-slicer"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/Vellomar/Ui/icons/vellomar-slicer.svg")));
    // Our own look on the Basic style; never the desktop's (possibly light) style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    AppStore store;
    AppStore::setQmlInstance(&store);

    // A logout, `kill` or Ctrl-C in the terminal ends the window as Quit does: a slice in flight is
    // cancelled and its engine stopped before the application exits.
    StopSignals stop;
    QObject::connect(&stop, &StopSignals::stopRequested, &application, [&store](int signal) {
        stopThen(store, [signal] { QCoreApplication::exit(StopSignals::exitStatus(signal)); });
    });

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/")); // where the linked-in modules keep their qmldir
    // Qt 6.4 cannot load QtQuick3D's plugin when the first import of the module comes from a file in
    // the resources (its qmldir prefers ":/qt-project.org/imports/QtQuick3D/", where no plugin can
    // be): "module "QtQuick3D" plugin "qquick3dplugin" not found". An import from a file outside
    // the resources loads it from the Qt installation, and later imports find it loaded.
    {
        QQmlComponent preload(&engine);
        preload.setData("import QtQml\nimport QtQuick3D\nQtObject {}\n", QUrl(QStringLiteral("file:///quick3d.qml")));
    }
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &application,
                     [&store, &arguments](QObject* root, const QUrl&) {
                         auto* window = qobject_cast<QQuickWindow*>(root);
                         if (!window)
                             return;
                         // The start-up models open once the window is on screen.
                         QObject::connect(
                             window, &QQuickWindow::frameSwapped, &store,
                             [&store, &arguments] { openStartupModels(store, arguments); }, Qt::SingleShotConnection);
                     });
    engine.load(QUrl(QStringLiteral("qrc:/Vellomar/Ui/Main.qml")));
    const int result = application.exec();
    AppStore::setQmlInstance(nullptr);
    return result;
}

} // namespace vellomar
