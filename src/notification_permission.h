#pragma once
// The notification permission the shell presents to the page and the tray, learnt from
// the desktop's notification service: whether one runs or can be started, and whether it
// asks for quiet.

#include "ports/notifier.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

enum class NotificationPermission : std::uint8_t { Granted, Default, Denied, Silent, Unknown };

[[nodiscard]] std::string_view permission_text(NotificationPermission permission);

inline constexpr const char* kPermissionEvent = "quillmere:notification-permission";

// "granted" while a server runs (or the bus can start one), "silent" while the running one
// asks for quiet, "denied" when there is none; "unknown" until the desktop has answered.
[[nodiscard]] NotificationPermission permission_from(const platform::NotifierStatus& status);

[[nodiscard]] NotificationPermission notification_permission(platform::App& app);
// Asks the desktop again; the answer is announced to the page.
void enable_notifications(platform::App& app);
// The notifier learnt something: the permission follows, and the page and the tray with it.
void on_notifier_status(platform::App& app);

// Page-load step: tells the main window's page the current value ("quillmere:notification-permission"
// with detail { permission }; the bootstrap object's `notificationPermission` follows it).
void announce_permission(platform::App& app);

} // namespace quillmere
