// GIO only: its D-Bus introspection structs have a member named `signals`, which Qt defines as a
// macro, so no Qt header comes into this file.
#include <gio/gio.h>

#include "ui/RunningWindow.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vellomar::RunningWindow {
namespace {

namespace fs = std::filesystem;

constexpr const char* interfaceName = "org.freedesktop.Application";

// GLib memory has to go back through its own functions, not delete. unique_ptr skips the deleter
// for a null pointer, so none of these four needs a null check.
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFree>;

// Gives up one reference only; the session bus connection is shared within the process, and other
// holders keep theirs.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, GErrorFree>;

// The result is a floating variant, which the message built around it takes over. Each message
// therefore needs a fresh one, and handOver calls this again for the slice action.
GVariant* platformDataOf(const Request& request)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // A D-Bus string must be valid UTF-8, while an environment value can hold any bytes. An
    // invalid value is dropped alone and the other entries are still sent.
    for (const auto& [key, value] : request.platformData)
        if (g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
            g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
    return g_variant_builder_end(&builder);
}

// One method call on the running window; true when it answered without an error. Never starts a
// service through D-Bus activation: without a running window nobody answers.
bool call(GDBusConnection* bus, const std::string& name, const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    // Blocks until the answer, an error or the default time-out (-1). The call takes over the
    // floating parameters, so they are not freed here even when it fails.
    std::unique_ptr<GVariant, GVariantUnref> reply(
        g_dbus_connection_call_sync(bus, name.c_str(), objectPath(name).c_str(), interfaceName, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error));
    // Takes ownership only after the call, which fills in the raw pointer; it stays null on
    // success.
    const ErrorPointer owned(error);
    return reply != nullptr;
}

} // namespace

std::string objectPath(std::string_view applicationId)
{
    // ApplicationService exports its object under the path from this same function, so both sides
    // change together.
    std::string path = "/";
    for (const char c : applicationId)
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

std::optional<Request> requestFrom(const std::vector<std::string>& arguments,
                                   const std::optional<fs::path>& currentFolder)
{
    Request request;
    for (const std::string& argument : arguments) {
        // A model whose name begins with a dash has to be given as "./-name" to count as a path.
        if (argument.empty() || argument.front() == '-')
            continue;
        fs::path path(argument);
        if (path.is_relative()) {
            // Gives up the whole request instead of sending part of the list. Absolute paths need
            // no folder, so a launch with only those still succeeds.
            if (!currentFolder)
                return std::nullopt;
            // "/work" and "part.stl" give "/work/part.stl". The folder itself must be absolute,
            // since fileUri cannot convert a relative path.
            path = *currentFolder / path;
        }
        request.uris.push_back(fileUri(path));
    }
    // "--slice" without a path leaves this false, and the request then only raises the window.
    request.slice =
        !request.uris.empty() && std::find(arguments.begin(), arguments.end(), "--slice") != arguments.end();
    // A variable that is unset or empty adds no entry.
    for (const auto& [key, variable] :
         {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}, std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}})
        if (const char* value = std::getenv(variable); value && *value)
            request.platformData.emplace_back(key, value);
    return request;
}

std::string fileUri(const fs::path& absolutePath)
{
    GError* error = nullptr;
    const GString uri(g_filename_to_uri(absolutePath.c_str(), nullptr, &error));
    const ErrorPointer owned(error);
    // A failed conversion, such as for a relative path, gives an empty string and no exception;
    // requestFrom adds the result to the list as it is.
    return uri ? std::string(uri.get()) : std::string();
}

std::optional<fs::path> localFilePath(std::string_view uri)
{
    const std::string text(uri);
    // GLib reads up to the first NUL, so text after it would be dropped silently and a shorter
    // path accepted.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    GError* error = nullptr;
    char* host = nullptr;
    const GString path(g_filename_from_uri(text.c_str(), &host, &error));
    // Owned before the test below, so the host is freed on the early return too.
    const GString ownedHost(host);
    const ErrorPointer owned(error);
    if (!path || (host && std::string_view(host) != "localhost"))
        return std::nullopt;
    return fs::path(path.get());
}

bool handOver(const Request& request, std::string_view applicationId)
{
    GError* error = nullptr;
    const std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    const ErrorPointer owned(error);
    if (!bus)
        return false;
    const std::string name(applicationId);

    GVariant* parameters = nullptr;
    // The parameter type has to fit the method chosen below by the same test: Activate takes only
    // the platform data, Open the URIs before it.
    if (request.uris.empty()) {
        parameters = g_variant_new("(@a{sv})", platformDataOf(request));
    } else {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        for (const std::string& uri : request.uris)
            g_variant_builder_add(&uris, "s", uri.c_str());
        // "as" consumes the builder, so it is not ended separately; "@a{sv}" takes the finished
        // variant as it is.
        parameters = g_variant_new("(as@a{sv})", &uris, platformDataOf(request));
    }
    if (!call(bus.get(), name, request.uris.empty() ? "Activate" : "Open", parameters))
        return false;
    // The files are the window's now; a slice it does not take is not worth a second window.
    if (request.slice)
        call(bus.get(), name, "ActivateAction",
             g_variant_new("(sav@a{sv})", "slice", nullptr, platformDataOf(request)));
    // Reports the first call alone; the answer to the slice action does not change it.
    return true;
}

} // namespace vellomar::RunningWindow
