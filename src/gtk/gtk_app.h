#pragma once
// The application handle over GTK and WebKitGTK: owns the windows, the web context and the main
// loop, and makes each desktop part over GLib; the wiring to the shell is AppWiring's.

#include "gtk/glib_ptr.h"
#include "gtk/app_menu_gtk.h"
#include "gtk/downloads_gtk.h"
#include "gtk/gtk_stubs.h"
#include "gtk/gtk_tray.h"
#include "gtk/gtk_window.h"
#include "gtk/shell_scheme_gtk.h"
#include "shared/app_wiring.h"

#include <map>
#include <memory>

namespace quillmere::platform {

struct GtkEngineOptions {
    // The display's OpenGL draws on the CPU: the engine composes without it.
    bool software_gl = false;
};

class GtkApp final : public AppWiring {
public:
    GtkApp(const AppConfig& config, AppIdentity identity, Callbacks callbacks, GtkEngineOptions engine);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    [[nodiscard]] Window* window(std::string_view label) override;
    std::optional<std::string> create_window(const WindowOptions& options, WindowHandlers handlers) override;
    void close_window(std::string_view label) override;
    [[nodiscard]] std::string downloads_folder() override;
    std::optional<std::string> open_url(const std::string& url) override;
    void show_message(DialogKind kind, const std::string& title, const std::string& text, const std::string& button,
        std::function<void()> on_dismissed) override;
    void set_menu_checked(const std::string& id, bool checked) override;
    [[nodiscard]] Spellcheck& spellcheck() override;
    [[nodiscard]] std::vector<std::string> ui_languages() override;
    std::optional<std::string> create_tray(TrayOptions options) override;
    [[nodiscard]] Tray* tray() override;
    std::optional<std::string> set_app_menu(
        const std::vector<Submenu>& menus, std::function<void(const std::string& id)> on_activate) override;
    std::function<void()> ask(const std::string& title, const std::string& text, const std::string& accept,
        const std::string& decline, std::function<void(bool accepted)> on_answer) override;
    void choose_client_certificate(const std::string& server, const std::vector<ClientCertificate>& offered,
        std::function<void(std::optional<std::string> fingerprint)> chosen) override;
    void run_after(int delay_ms, std::function<void()> task) override;
    void exit(int code) override;

    // Runs the main loop until exit(); its code.
    int run_loop();
    // Keeps every window's size and position for its next start.
    void save_window_placements();

private:
    [[nodiscard]] std::string data_dir() const override;
    [[nodiscard]] std::unique_ptr<HttpClient> new_http(ProxyLoginHandler on_proxy_login) override;
    [[nodiscard]] std::unique_ptr<Installer> new_installer() override;
    [[nodiscard]] std::unique_ptr<Launcher> new_launcher() override;
    [[nodiscard]] std::unique_ptr<Autostart> new_autostart() override;
    [[nodiscard]] std::unique_ptr<Notifier> new_notifier(NotifierHandlers handlers) override;
    [[nodiscard]] std::unique_ptr<Chime> new_chime() override;
    [[nodiscard]] std::unique_ptr<Activator> new_activator() override;
    [[nodiscard]] std::unique_ptr<SystemEvents> new_system_events() override;
    [[nodiscard]] std::unique_ptr<AssistiveTech> new_assistive_tech() override;
    [[nodiscard]] std::unique_ptr<SecretStore> new_secrets() override;
    [[nodiscard]] std::unique_ptr<ProxyLoginDialog> new_proxy_login_dialog() override;

    // What the shell's dialogs stand over: the main window while that is shown.
    [[nodiscard]] GtkWindow* dialog_parent();
    [[nodiscard]] std::string cache_dir() const;
    [[nodiscard]] std::string placement_file() const;
    // The session bus, connected at first use; nullptr without one.
    [[nodiscard]] GDBusConnection* session_bus();

    GOwned<WebKitWebContext> m_context;
    GOwned<WebKitSettings> m_settings;
    std::unique_ptr<ShellScheme> m_scheme;
    std::unique_ptr<DocumentOnlyFilter> m_documentFilter;
    GMainLoop* m_loop = nullptr;
    GOwned<GDBusConnection> m_sessionBus;
    bool m_sessionBusTried = false;
    int m_exitCode = 0;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> m_windows;
    std::unique_ptr<GtkDownloads> m_downloads;
    std::unique_ptr<GtkAppMenu> m_appMenu;
    // Made on first use.
    std::unique_ptr<GtkTray> m_tray;
    std::unique_ptr<Spellcheck> m_spellcheck;
};

} // namespace quillmere::platform
