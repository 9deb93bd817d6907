#pragma once
// The waiting counts the page reports, and what the tray and the launcher make of them:
// the tray icon and its menu, the waiting summary, the tooltip and the notification notice.

#include "guarded.h"
#include "notification_permission.h"
#include "ports/menu.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

// (needsHuman, waiting)
using BadgeSplit = std::pair<std::uint32_t, std::uint32_t>;

struct BadgeValue {
    std::uint32_t count = 0;
    std::optional<BadgeSplit> split;
    bool operator==(const BadgeValue&) const = default;
};

// The tray menu's notice entry once made: whether it is in the menu (as its first entry).
struct NoticeEntry {
    bool shown = false;
};

struct TrayState {
    // The counts the page last reported.
    Guarded<std::uint32_t> badge_count{0};
    Guarded<std::optional<BadgeSplit>> badge_split;
    // The tray's notification notice: absent until the tray is built.
    Guarded<std::optional<NoticeEntry>> notice_entry;
};

// "No one is waiting for you", "2 customers want a person · 3 wait for a reply", …
[[nodiscard]] std::string waiting_summary(std::uint32_t count, const std::optional<BadgeSplit>& split);

// "--test-badge=<count>" or "=<needsHuman>,<waiting>": pieces split at commas, trimmed,
// read as unsigned 32-bit decimals with an optional "+"; unreadable pieces are skipped.
// One number is the count; two are the split (count = their sum); anything else is nothing.
[[nodiscard]] std::optional<BadgeValue> parse_test_badge(std::string_view value);

// The text of the badge on the tray icon: nothing for 0, the digit up to 9, then "9+" (more
// digits would not read at 16 px).
[[nodiscard]] std::string tray_badge_text(std::uint32_t count);

// The notice entry's label when notifications count as off; nothing when they do not.
[[nodiscard]] std::optional<std::string> notice_label(NotificationPermission permission);

// The tray's tooltip: the product name, the summary while anyone waits, and
// " · Notifications are off" when they are.
[[nodiscard]] std::string tray_tooltip(std::string_view product, const BadgeValue& badge, bool notifications_off);

// The tray menu as built at start-up, its check entries as given.
[[nodiscard]] std::vector<platform::MenuItem> tray_menu(std::string_view product, bool autostart_on, bool text_hidden);

// Builds the tray icon with its menu behind the menus' one handler. The error text when it
// cannot be built; a desktop without a status area only gets a warning.
[[nodiscard]] std::optional<std::string> build_tray(platform::App& app);

// Stores what the page (or "--test-badge=") reported and brings the desktop up to date.
void apply_badge(platform::App& app, const BadgeValue& badge);
// "--test-badge=<value>": applies a readable value, warns about any other.
void apply_test_badge(platform::App& app, std::string_view value);
// Brings the tray's count entry, icon badge, notice entry and tooltip and the launcher's mark
// up to date with the stored counts and the notification permission.
void refresh_tray(platform::App& app);
// The same for the tray alone, when only the notification permission changed.
void refresh_tray_icon(platform::App& app);

} // namespace quillmere
