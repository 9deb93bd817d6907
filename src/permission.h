#pragma once
// The notification permission the shell presents to the page and the tray. This
// desktop offers no way to learn it, so it stays "unknown" for the whole run.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

enum class NotificationPermission : std::uint8_t { Granted, Default, Denied, Silent, Unknown };

[[nodiscard]] std::string_view permission_text(NotificationPermission permission);

// Sets the bootstrap field and dispatches "quillmere:notification-permission".
[[nodiscard]] std::string permission_announcement(NotificationPermission permission);

[[nodiscard]] NotificationPermission notification_permission(platform::App& app);
// Asking is not possible here; the value stays as it is.
void enable_notifications(platform::App& app);

// Page-load step: tells the main window's page the current value.
void announce_permission(platform::App& app);

} // namespace quillmere
