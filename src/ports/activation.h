#pragma once
// Bringing a window to the front. Wayland compositors move the focus only for a request that
// carries a token the desktop handed out for the user's own action (a launcher's, a notification
// server's, a tray host's); without one a window stays behind, not even marked urgent.

#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

class Window;

// What a request to see the window brought from the desktop; an absent field: nothing.
struct ActivationTokens {
    // An xdg-activation token: XDG_ACTIVATION_TOKEN of a launch, or the token a notification
    // server or a tray host handed with a click (a server on X11 sends its startup id there).
    std::optional<std::string> token;
    // DESKTOP_STARTUP_ID of a launch: the X11 launchers' startup notification id.
    std::optional<std::string> startup_id;
    bool operator==(const ActivationTokens&) const = default;
};

// The display the shell's windows are on: it decides which token means anything.
enum class DisplayKind { Wayland, X11, Other };

class Activator {
public:
    virtual ~Activator() = default;
    [[nodiscard]] virtual DisplayKind display() const = 0;
    // Gives `window`, already shown, the focus: with `token` (of the display's kind) where
    // there is one, else as well as the desktop allows without.
    virtual void activate(Window& window, const std::optional<std::string>& token) = 0;
};

} // namespace quillmere::platform
