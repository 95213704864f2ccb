#pragma once
// Hands finished G-code to the companion application Draymoor Sender, through the freedesktop
// machinery: the sender is a desktop entry (found in the XDG data folders by its id) or an install
// folder at one of the fixed locations; "registered for the import link" means it is the default
// handler of x-scheme-handler/draymoor-sender (mimeapps.list). Files are revealed through the
// org.freedesktop.FileManager1 D-Bus service. Stateless; call on the main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellomar::SenderLink {

// The sender's desktop-entry id (fixed at build time).
inline constexpr std::string_view desktopEntryId = "com.draymoor.Sender.desktop";
inline constexpr std::string_view urlScheme = "draymoor-sender";
inline constexpr std::string_view urlHost = "import";
inline constexpr std::string_view queryItemName = "path";

enum class Result { loaded, openedForDrag, notInstalled };

// Where the sender was found: its desktop entry (file and id), or an install location on disk.
struct Application {
    std::filesystem::path location; // the desktop entry file, or the install folder / executable
    std::string desktopEntry;       // the desktop-entry id when found as one, else empty
};

// The sender, looked up anew on every call: the desktop entry with `desktopEntryId` in the XDG data
// folders; else the first that exists of "/Applications/Draymoor Sender.app" and, under $HOME,
// "/Applications/Draymoor Sender.app", "/DraymoorSender/Draymoor Sender.app",
// "/DraymoorSender/Draymoor Sender1.app" (the locations the sender's installers use).
std::optional<Application> appURL();
bool isAvailable();

// "draymoor-sender://import?path=<absolute path, percent-encoded as a query value>", fully encoded
// (a space is %20, every byte outside the unreserved set and "/" is %XX).
std::string importURL(const std::filesystem::path& gcode);

// Hands `gcode` over: `loaded` when a handler of the import link accepted it; otherwise launches
// the sender found by appURL() and reveals the file (`openedForDrag`, whatever those two requests
// do); `notInstalled` when no sender was found (nothing is opened). Never throws.
Result send(const std::filesystem::path& gcode);

// Shows `file` selected in the file manager (org.freedesktop.FileManager1.ShowItems), falling
// back to opening its folder with xdg-open. Returns at once (the D-Bus call is answered on the
// event loop); failures are not reported.
void reveal(const std::filesystem::path& file);

} // namespace vellomar::SenderLink
