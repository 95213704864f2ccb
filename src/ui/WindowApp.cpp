#include "ui/WindowApp.h"

#include "store/AppStore.h"
#include "ui/StartupModels.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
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

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/")); // where the linked-in modules keep their qmldir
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
