#include "ui/WindowActivation.h"

#include <QGuiApplication>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace vellomar {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

xcb_window_t rootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The startup-notification message "remove: ID=…" that ends the launch's busy cursor: the text
// with its NUL in 20-byte client messages to the root window, the first of type
// _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO.
void endStartupNotification(xcb_connection_t* connection, xcb_window_t window, const std::string& startupId)
{
    std::string message = "remove: ID=\"";
    for (const char c : startupId) {
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    message += '"';
    message += '\0';
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    for (std::size_t at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.data() + at, std::min<std::size_t>(20, message.size() - at));
        xcb_send_event(connection, 0, rootOf(connection), XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

// _NET_ACTIVE_WINDOW from an application, dated with the time of the user's launch.
void requestActivation(xcb_connection_t* connection, xcb_window_t window, unsigned time)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // source: an application
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(connection, 0, rootOf(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

std::optional<unsigned> startupIdTime(std::string_view startupId)
{
    const std::size_t at = startupId.rfind("_TIME");
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = startupId.substr(at + 5);
    unsigned time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return time;
}

void bringToFront(QWindow& window, const QVariantMap& platformData)
{
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();

    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const std::string startupId = platformData.value(QStringLiteral("desktop-startup-id")).toString().toStdString();
    if (x11 && !startupId.empty()) {
        xcb_connection_t* connection = x11->connection();
        const auto id = static_cast<xcb_window_t>(window.winId());
        endStartupNotification(connection, id, startupId);
        // Qt's own request below carries the time of the last X event this process saw, which a
        // window manager with focus-stealing prevention refuses; this one is dated by the launch.
        if (const std::optional<unsigned> time = startupIdTime(startupId))
            requestActivation(connection, id, *time);
        xcb_flush(connection);
    }

    // Qt's Wayland plugin activates with the token it finds here, and the variable must not reach
    // the programs this process starts later.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    const bool withToken = !token.isEmpty() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    if (withToken)
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    window.requestActivate();
    if (withToken)
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

} // namespace vellomar
