#pragma once
// The desktop's side of the GTK build's small chores: the per-user folders the shell keeps its
// files in, the program file, handing a URL to the desktop, and the polite stop signals.

#include <functional>
#include <optional>
#include <string>

#include <glib.h>

namespace quillmere::platform {

// "settings.json", the web view's data and later flag files: $XDG_DATA_HOME/<identifier>.
[[nodiscard]] std::string gtk_app_data_dir(const std::string& identifier);
// ".window-state.json": $XDG_CONFIG_HOME/<identifier>.
[[nodiscard]] std::string gtk_app_config_dir(const std::string& identifier);

// Hands `url` to the desktop's default handler (xdg-open), with no shell in between; the error
// text when that cannot be started. A text that could be read as an option (leading "-") is refused.
std::optional<std::string> gtk_open_with_default_handler(const std::string& url);

// Turns SIGTERM, SIGINT and SIGHUP (log-out, a terminal) into the shell's orderly exit: `on_stop`
// runs on the main context's thread. The handlers go with this object.
class GtkExitSignals {
public:
    explicit GtkExitSignals(std::function<void()> on_stop);
    ~GtkExitSignals();
    GtkExitSignals(const GtkExitSignals&) = delete;
    GtkExitSignals& operator=(const GtkExitSignals&) = delete;

private:
    std::function<void()> m_on_stop;
    guint m_sources[3] = {};
};

} // namespace quillmere::platform
