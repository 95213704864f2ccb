// GIO must come before any Qt header: its D-Bus introspection structs have a member named
// `signals`, which Qt defines as a macro.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "engine/SenderLink.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <memory>
#include <system_error>

namespace vellomar::SenderLink {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPointer = std::unique_ptr<GAppInfo, GObjectUnref>;

QString toQString(const std::filesystem::path& path) { return QFile::decodeName(path.native().c_str()); }

bool existsQuietly(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

AppInfoPointer desktopEntry(std::string_view id)
{
    const std::string name(id);
    return AppInfoPointer(G_APP_INFO(g_desktop_app_info_new(name.c_str())));
}

// An install location on Linux: an AppDir folder (started through its AppRun) or an executable.
void launchLocation(const std::filesystem::path& location)
{
    const QFileInfo info(toQString(location));
    const QFileInfo appRun(QDir(info.filePath()).filePath(QStringLiteral("AppRun")));
    if (info.isDir() && appRun.isFile() && appRun.isExecutable())
        QProcess::startDetached(appRun.filePath(), {});
    else if (info.isFile() && info.isExecutable())
        QProcess::startDetached(info.filePath(), {});
}

void launch(const Application& application)
{
    if (!application.desktopEntry.empty()) {
        if (AppInfoPointer info = desktopEntry(application.desktopEntry))
            g_app_info_launch(info.get(), nullptr, nullptr, nullptr);
        return;
    }
    launchLocation(application.location);
}

// Opens `url` with the default handler of its scheme; false when there is none or it fails to start.
bool openWithRegisteredHandler(const std::string& url)
{
    const std::string scheme(urlScheme);
    AppInfoPointer handler(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (!handler)
        return false;
    GList uris{};
    uris.data = const_cast<char*>(url.c_str());
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(handler.get(), &uris, nullptr, &error);
    if (error)
        g_error_free(error);
    return launched;
}

} // namespace

std::optional<Application> appURL()
{
    if (AppInfoPointer info = desktopEntry(desktopEntryId)) {
        const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info.get()));
        return Application{file ? std::filesystem::path(file) : std::filesystem::path(), std::string(desktopEntryId)};
    }
    const std::filesystem::path fixed = "/Applications/Draymoor Sender.app";
    if (existsQuietly(fixed))
        return Application{fixed, {}};
    // Kept from the sender's other installers; on Linux these folders rarely exist, which is harmless.
    static constexpr std::array<const char*, 3> homeLocations = {"/Applications/Draymoor Sender.app",
                                                                 "/DraymoorSender/Draymoor Sender.app",
                                                                 "/DraymoorSender/Draymoor Sender1.app"};
    const std::string home = QFile::encodeName(QDir::homePath()).toStdString();
    for (const char* suffix : homeLocations) {
        const std::filesystem::path candidate = home + suffix;
        if (existsQuietly(candidate))
            return Application{candidate, {}};
    }
    return std::nullopt;
}

bool isAvailable() { return appURL().has_value(); }

std::string importURL(const std::filesystem::path& gcode)
{
    // Encoded by hand rather than through QUrlQuery, which would read a literal "%41" in a path as
    // an escape and change the path.
    const QByteArray path = QByteArray::fromStdString(std::filesystem::absolute(gcode).native());
    const QByteArray value = QUrl::toPercentEncoding(path, "/");
    return std::string(urlScheme) + "://" + std::string(urlHost) + "?" + std::string(queryItemName) + "=" +
           value.toStdString();
}

Result send(const std::filesystem::path& gcode)
{
    const std::optional<Application> application = appURL();
    if (!application)
        return Result::notInstalled;
    if (openWithRegisteredHandler(importURL(gcode)))
        return Result::loaded;
    launch(*application);
    reveal(gcode);
    return Result::openedForDrag;
}

void reveal(const std::filesystem::path& file)
{
    const QString path = toQString(std::filesystem::absolute(file));
    const auto openFolder = [path] {
        QProcess::startDetached(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()});
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a slow or hung file manager must not freeze the window. Without an answer
    // (no file manager service, an error, the time-out) the folder is opened instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, openFolder] {
        if (watcher->isError())
            openFolder();
        watcher->deleteLater();
    });
}

} // namespace vellomar::SenderLink
