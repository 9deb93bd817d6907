#pragma once
// The shell's view of its host: windows and web views, dialogs, the opener, the
// settings store and process control. The Qt adapter implements it for real;
// tests use a fake that records calls.

#include "ports/activation.h"
#include "ports/assistive_tech.h"
#include "ports/autostart.h"
#include "ports/chime.h"
#include "ports/context_menu.h"
#include "ports/http.h"
#include "ports/installer.h"
#include "ports/launcher.h"
#include "ports/menu.h"
#include "ports/notifier.h"
#include "ports/spellcheck.h"
#include "ports/store.h"
#include "ports/private_files.h"
#include "ports/proxy_challenge.h"
#include "ports/secrets.h"
#include "ports/system_events.h"
#include "ports/tray.h"
#include "ports/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
struct AppConfig;
struct AppState;
} // namespace quillmere

namespace quillmere::platform {

enum class DialogKind { Info, Warning, Error };

class App {
public:
    virtual ~App() = default;

    // The framework configuration compiled into the executable.
    [[nodiscard]] virtual const AppConfig& config() const = 0;

    // Shared state: absent until set-up has created it. Held, never looked into, by the
    // framework; shared so that the framework needs no more than the name of its type.
    virtual void manage_state(std::shared_ptr<AppState> state) = 0;
    [[nodiscard]] virtual AppState* state() = 0;

    // Windows by label; nullptr when there is none.
    [[nodiscard]] virtual Window* window(std::string_view label) = 0;
    // Creates a window; returns the error text when it cannot be created.
    virtual std::optional<std::string> create_window(const WindowOptions& options, WindowHandlers handlers) = 0;

    // Closes and destroys the window `label`, if there is one.
    virtual void close_window(std::string_view label) = 0;

    // The user's Downloads folder, made if missing; the system's temporary folder when there is none.
    [[nodiscard]] virtual std::string downloads_folder() = 0;

    // Opens "settings.json" and friends in the application data folder; nullptr when it cannot be opened.
    [[nodiscard]] virtual std::unique_ptr<KeyValueStore> open_store(std::string_view name) = 0;

    // Hands a URL to the desktop's default handler; returns the error text on failure.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;

    // A native message dialog with one button, shown without blocking; `on_dismissed`
    // runs however the user closes it.
    virtual void show_message(DialogKind kind, const std::string& title, const std::string& text,
        const std::string& button, std::function<void()> on_dismissed)
        = 0;

    // The per-user folder of settings.json and the flag files; nothing when it cannot be determined.
    [[nodiscard]] virtual std::optional<std::string> data_folder() = 0;

    [[nodiscard]] virtual HttpClient& http() = 0;
    [[nodiscard]] virtual Installer& installer() = 0;

    // A question with two buttons, shown without blocking; `on_answer` learns whether the
    // first was chosen (closing the dialog any other way declines). The returned function
    // closes the question while it is still open, without an answer.
    virtual std::function<void()> ask(const std::string& title, const std::string& text, const std::string& accept,
        const std::string& decline, std::function<void(bool accepted)> on_answer)
        = 0;

    [[nodiscard]] virtual Launcher& launcher() = 0;

    // The main window's menu bar; `on_activate` receives the id of every entry chosen (the
    // standard entries act by themselves). The error text when it cannot be built.
    virtual std::optional<std::string> set_app_menu(
        const std::vector<Submenu>& menus, std::function<void(const std::string& id)> on_activate)
        = 0;
    // Sets the check mark of every check entry `id` in the shell's menus.
    virtual void set_menu_checked(const std::string& id, bool checked) = 0;

    [[nodiscard]] virtual Autostart& autostart() = 0;

    // The context menu of every window's page from now on comes from `build`; the engine's
    // own menu is never shown.
    virtual void set_context_menu(ContextMenuBuilder build) = 0;
    [[nodiscard]] virtual Spellcheck& spellcheck() = 0;
    // The user's interface languages, most preferred first ("de-DE", "en-US").
    [[nodiscard]] virtual std::vector<std::string> ui_languages() = 0;

    // Builds the tray icon, replacing any earlier one; the error text when it cannot be built.
    virtual std::optional<std::string> create_tray(TrayOptions options) = 0;
    // The tray icon once built; nullptr before.
    [[nodiscard]] virtual Tray* tray() = 0;

    // Desktop notifications and the chime that goes with them.
    [[nodiscard]] virtual Notifier& notifier() = 0;
    [[nodiscard]] virtual Chime& chime() = 0;

    // Brings windows to the front the way the display allows.
    [[nodiscard]] virtual Activator& activator() = 0;

    // The machine waking from sleep and the network coming back.
    [[nodiscard]] virtual SystemEvents& system_events() = 0;

    // Screen readers: whether one runs, and the pages' accessibility tree.
    [[nodiscard]] virtual AssistiveTech& assistive_tech() = 0;

    // Owner-only files in the data folder; nullptr when the folder is unknown.
    [[nodiscard]] virtual PrivateFiles* private_files() = 0;

    // The desktop's secret store, and the question for a proxy's user name and password.
    [[nodiscard]] virtual SecretStore& secrets() = 0;
    [[nodiscard]] virtual ProxyLoginDialog& proxy_login_dialog() = 0;

    // Asks which of `offered` to send to `server` (host:port), without blocking; `chosen` runs
    // once, with nothing when the user sends none.
    virtual void choose_client_certificate(const std::string& server, const std::vector<ClientCertificate>& offered,
        std::function<void(std::optional<std::string> fingerprint)> chosen)
        = 0;

    // Runs `task` on the UI thread once `delay_ms` have passed, without blocking anything meanwhile.
    virtual void run_after(int delay_ms, std::function<void()> task) = 0;

    // Ends the event loop and the process through the orderly exit.
    virtual void exit(int code) = 0;
};

} // namespace quillmere::platform
