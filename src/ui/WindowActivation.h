#pragma once
// Bringing the running window to the front for another launch, with the launch's own proof of a
// user's request, so that the desktop's focus-stealing prevention lets it through.

#include <QVariantMap>

#include <optional>
#include <string_view>

class QWindow;

namespace vellomar {

// Shows `window` (un-minimised), raises it and asks for the keyboard focus. `platformData` is a
// launch's org.freedesktop.Application platform data: on X11 its "desktop-startup-id" ends the
// launch's startup notification (the busy cursor) and dates the activation request; on Wayland its
// "activation-token" goes with the request.
void bringToFront(QWindow& window, const QVariantMap& platformData);

// The X server time a startup id carries in its "_TIME<n>" suffix; none without one.
std::optional<unsigned> startupIdTime(std::string_view startupId);

} // namespace vellomar
