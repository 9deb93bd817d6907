#pragma once
// The shell's icon in the desktop's status area (the tray): its tooltip, its menu and
// the messages it can show when the desktop's notification service cannot.

#include "ports/activation.h"
#include "ports/menu.h"
#include "ports/notifier.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::vector<MenuItem> menu;
    // Receives the id of every menu entry chosen, with the tokens the tray's host handed along.
    std::function<void(const std::string& id, const ActivationTokens& tokens)> on_activate;
    // A left click on the icon (released), with the host's tokens; the menu opens on a right
    // click by itself.
    std::function<void(const ActivationTokens& tokens)> on_click;
};

// Every operation returns the error text when it could not be carried out.
class Tray {
public:
    virtual ~Tray() = default;
    // Whether the desktop has a status area that shows the icon.
    [[nodiscard]] virtual bool available() const = 0;
    virtual std::optional<std::string> set_tooltip(const std::string& text) = 0;
    virtual std::optional<std::string> set_entry(const std::string& id, const std::string& label, bool enabled) = 0;
    virtual std::optional<std::string> insert_entry(std::size_t position, const MenuItem& item) = 0;
    virtual std::optional<std::string> remove_entry(const std::string& id) = 0;
    // The count drawn on the icon ("3", "9+"); empty text gives the plain icon.
    virtual std::optional<std::string> set_badge(const std::string& text) = 0;
    // A message from the icon; a click on it opens the notification's link in the shell.
    virtual std::optional<std::string> show_message(const DesktopNotification& notification) = 0;
    // Whether the icon draws its messages itself. A StatusNotifierItem hands them to the
    // desktop's notification service instead, the one a failed notification went to.
    [[nodiscard]] virtual bool draws_own_messages() const = 0;
};

} // namespace quillmere::platform
