#pragma once
// The application menu (File, Edit, View, Go, Window) and the one handler of every
// menu entry, shared with the tray menu's entries of the same ids.

#include "ports/activation.h"
#include "ports/menu.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

using platform::MenuItem;
using platform::MenuItemKind;
using platform::StandardAction;
using platform::Submenu;

// Entries as both menus make them.
[[nodiscard]] MenuItem menu_entry(std::string id, std::string label, std::string accelerator = {});
[[nodiscard]] MenuItem menu_check(std::string id, std::string label, bool checked);
[[nodiscard]] MenuItem menu_separator();
// "Hide Message Text in Notifications", in both menus.
[[nodiscard]] MenuItem hide_message_text_entry(bool checked);

// The menu bar as the shell builds it; `autostart_on` checks "Start at Login", `text_hidden`
// "Hide Message Text in Notifications".
[[nodiscard]] std::vector<Submenu> app_menu(std::string_view product, bool autostart_on, bool text_hidden);

// Carries out the entry `id` of either menu; unknown ids do nothing. An entry that shows the
// window gives it the focus with `tokens`, what the tray's host handed with the choice.
void handle_menu_event(platform::App& app, std::string_view id, const platform::ActivationTokens& tokens = {});

// Whether launch at login is on; a failed query counts as off.
[[nodiscard]] bool autostart_enabled(platform::App& app);
// Switches launch at login over; every "Start at Login" mark then shows what is read back.
void toggle_autostart(platform::App& app);

// Installs the application menu with handle_menu_event behind it; the error text when it cannot be built.
[[nodiscard]] std::optional<std::string> build_app_menu(platform::App& app);

} // namespace quillmere
