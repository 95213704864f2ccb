#pragma once
// The one window per user session: a launch while the application already runs hands its model
// files to the running window and ends. The running window answers the freedesktop application
// interface (org.freedesktop.Application) on the session bus, under the application's id as its
// well-known name; the files travel as file URIs, the path's bytes percent-encoded, so a name that
// is not UTF-8 arrives unchanged. Plain C++ over GIO's D-Bus client: a launch asks before it has a
// display connection, so a terminal without one can still hand its files over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellomar::RunningWindow {

// The object path of the interface for an application id: "/" and the id with "." as "/" and "-"
// as "_" ("io.vellomar.Slicer" → "/io/vellomar/Slicer").
std::string objectPath(std::string_view applicationId);

// A launch's wish for the running window.
struct Request {
    std::vector<std::string> uris; // the model files, in order
    bool slice = false;            // slice them once they have loaded
    // What lets the window come to the front: "desktop-startup-id" (X11) and "activation-token"
    // (Wayland), from the launch's DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN.
    std::vector<std::pair<std::string, std::string>> platformData;
};

// The request of a launch with these arguments (argv without the program, exact bytes): every
// argument that does not begin with "-" is a model path, a relative one taken from
// `currentFolder`; `slice` when at least one path was given and an argument is exactly "--slice".
// None when a relative path is given but there is no current folder to resolve it against.
std::optional<Request> requestFrom(const std::vector<std::string>& arguments,
                                   const std::optional<std::filesystem::path>& currentFolder);

// The file URI of an absolute path, its bytes percent-encoded where a URI needs it.
std::string fileUri(const std::filesystem::path& absolutePath);

// The path a URI names when it is a file of this computer: the "file" scheme with no host or
// "localhost" and an absolute path, percent-decoded to its exact bytes. None for anything else (other
// schemes, other hosts, an escaped "/" or NUL, a fragment, malformed escapes).
std::optional<std::filesystem::path> localFilePath(std::string_view uri);

// Hands the request to the window running under `applicationId`: Open with the URIs (Activate when
// there are none), then the "slice" action when asked. True when the window took it; false when
// there is no session bus, no window owns the name, or it did not answer (within D-Bus's default
// time-out of 25 s). Never starts a window through D-Bus activation.
bool handOver(const Request& request, std::string_view applicationId);

} // namespace vellomar::RunningWindow
