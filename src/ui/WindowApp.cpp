#include "ui/WindowApp.h"

#include "store/AppStore.h"
#include "store/StopSignals.h"
#include "ui/ApplicationService.h"
#include "ui/RunningWindow.h"
#include "ui/StartupModels.h"
#include "ui/WindowActivation.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vellomar {
namespace {

constexpr const char* applicationId = VELLOMAR_APP_ID;

std::optional<std::filesystem::path> currentFolder()
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (error)
        return std::nullopt;
    return folder;
}

// Hands the launch's files to the window already running in this session; true when it took them.
bool handedToRunningWindow(const std::vector<std::string>& arguments)
{
    const std::optional<RunningWindow::Request> request = RunningWindow::requestFrom(arguments, currentFolder());
    return request && RunningWindow::handOver(*request, applicationId);
}

// Whether the environment names a display or a platform for Qt to open the window on (whether
// it can be reached is Qt's to find out).
bool displayNamed(const std::vector<std::string>& arguments)
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return std::find_if(arguments.begin(), arguments.end(), [](const std::string& argument) {
               return argument == "-platform" || argument == "--platform";
           }) != arguments.end();
}

} // namespace

int runWindow(int& argc, char** argv)
{
    // Read before Qt sees them: QCoreApplication::arguments() decodes file names lossily.
    const std::vector<std::string> arguments = rawArguments(argc, argv);
    // One window per session: a window already running takes the files and comes to the front.
    // Asked before the display is opened, so a launch from a terminal without one still hands over.
    if (handedToRunningWindow(arguments))
        return 0;
    // Qt would end the process with an abort and a paragraph about platform plugins.
    if (!displayNamed(arguments)) {
        std::fputs("Vellomar Slicer: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
                   "not set); to slice without a window, use --headless --slice MODEL.\n",
                   stderr);
        return 1;
    }

    QGuiApplication application(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Vellomar"));
    QGuiApplication::setApplicationName(QStringLiteral("Vellomar Slicer"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vellomar Slicer"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
    // The installed icon of the desktop's theme, else the window's own copy of it.
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(applicationId),
                                                    QIcon(QStringLiteral(":/Vellomar/Ui/icons/vellomar-slicer.svg"))));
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

    // Later launches hand their files to this window. When another launch took the name between
    // the question above and now, it is the running window; without a session bus this window
    // simply runs on its own.
    QQuickWindow* mainWindow = nullptr;
    ApplicationService service({
        [&store](const std::filesystem::path& file) { store.open(file); },
        [&store] {
            store.setPendingAutoSlice(true);
            store.maybeAutoSlice();
        },
        [&mainWindow](const QVariantMap& platformData) {
            if (mainWindow)
                bringToFront(*mainWindow, platformData);
        },
    });
    if (!service.claim(QString::fromLatin1(applicationId)) && handedToRunningWindow(arguments))
        return 0;
    // A closed window takes no files: launches from then on open their own.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &service, &ApplicationService::release);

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
                     [&store, &arguments, &service, &mainWindow](QObject* root, const QUrl&) {
                         auto* window = qobject_cast<QQuickWindow*>(root);
                         if (!window)
                             return;
                         mainWindow = window;
                         // The start-up models open once the window is on screen; the files of
                         // later launches follow them.
                         QObject::connect(
                             window, &QQuickWindow::frameSwapped, &store,
                             [&store, &arguments, &service] {
                                 openStartupModels(store, arguments);
                                 service.setReady();
                             },
                             Qt::SingleShotConnection);
                     });
    engine.load(QUrl(QStringLiteral("qrc:/Vellomar/Ui/Main.qml")));
    const int result = application.exec();
    AppStore::setQmlInstance(nullptr);
    return result;
}

} // namespace vellomar
