#pragma once
// The application handle over GTK and WebKitGTK: owns the windows, the shared state and the web
// context, and routes their events to the shell.

#include "gtk/glib_ptr.h"
#include "gtk/app_menu_gtk.h"
#include "gtk/downloads_gtk.h"
#include "gtk/gtk_stubs.h"
#include "gtk/gtk_tray.h"
#include "gtk/gtk_window.h"
#include "gtk/shell_scheme_gtk.h"
#include "ports/runtime.h"
#include "shared/launch_queue.h"

#include <map>
#include <memory>

namespace quillmere::platform {

struct GtkEngineOptions {
    // The display's OpenGL draws on the CPU: the engine composes without it.
    bool software_gl = false;
};

class GtkApp final : public App {
public:
    GtkApp(const AppConfig& config, AppIdentity identity, Callbacks callbacks, GtkEngineOptions engine);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    [[nodiscard]] const AppConfig& config() const override { return m_config; }
    void manage_state(std::shared_ptr<AppState> state) override;
    [[nodiscard]] AppState* state() override { return m_state.get(); }
    [[nodiscard]] Window* window(std::string_view label) override;
    std::optional<std::string> create_window(const WindowOptions& options, WindowHandlers handlers) override;
    void close_window(std::string_view label) override;
    [[nodiscard]] std::string downloads_folder() override;
    [[nodiscard]] std::unique_ptr<KeyValueStore> open_store(std::string_view name) override;
    std::optional<std::string> open_url(const std::string& url) override;
    void show_message(DialogKind kind, const std::string& title, const std::string& text, const std::string& button,
        std::function<void()> on_dismissed) override;
    [[nodiscard]] std::optional<std::string> data_folder() override;
    [[nodiscard]] HttpClient& http() override;
    [[nodiscard]] Installer& installer() override;
    [[nodiscard]] Launcher& launcher() override;
    void set_menu_checked(const std::string& id, bool checked) override;
    [[nodiscard]] Autostart& autostart() override;
    void set_context_menu(ContextMenuBuilder build) override;
    [[nodiscard]] Spellcheck& spellcheck() override;
    [[nodiscard]] std::vector<std::string> ui_languages() override;
    std::optional<std::string> create_tray(TrayOptions options) override;
    [[nodiscard]] Tray* tray() override;
    std::optional<std::string> set_app_menu(
        const std::vector<Submenu>& menus, std::function<void(const std::string& id)> on_activate) override;
    std::function<void()> ask(const std::string& title, const std::string& text, const std::string& accept,
        const std::string& decline, std::function<void(bool accepted)> on_answer) override;
    [[nodiscard]] Notifier& notifier() override;
    [[nodiscard]] Chime& chime() override;
    [[nodiscard]] Activator& activator() override;
    [[nodiscard]] SystemEvents& system_events() override;
    [[nodiscard]] AssistiveTech& assistive_tech() override;
    [[nodiscard]] PrivateFiles* private_files() override;
    [[nodiscard]] SecretStore& secrets() override;
    [[nodiscard]] ProxyLoginDialog& proxy_login_dialog() override;
    void choose_client_certificate(const std::string& server, const std::vector<ClientCertificate>& offered,
        std::function<void(std::optional<std::string> fingerprint)> chosen) override;
    void run_after(int delay_ms, std::function<void()> task) override;
    void exit(int code) override;

    // Runs the main loop until exit(); its code.
    int run_loop();
    // Set-up, then any launches that arrived while it ran.
    [[nodiscard]] std::optional<std::string> run_setup();
    void on_second_launch(Launch launch);
    // Keeps every window's size and position for its next start.
    void save_window_placements();

private:
    // What the shell's dialogs stand over: the main window while that is shown.
    [[nodiscard]] GtkWindow* dialog_parent();
    [[nodiscard]] std::string data_dir() const;
    [[nodiscard]] std::string cache_dir() const;
    [[nodiscard]] std::string placement_file() const;
    // The session bus, connected at first use; nullptr without one.
    [[nodiscard]] GDBusConnection* session_bus();

    const AppConfig& m_config;
    const AppIdentity m_identity;
    Callbacks m_callbacks;
    std::shared_ptr<AppState> m_state;
    GOwned<WebKitWebContext> m_context;
    GOwned<WebKitSettings> m_settings;
    std::unique_ptr<ShellScheme> m_scheme;
    std::unique_ptr<DocumentOnlyFilter> m_documentFilter;
    GMainLoop* m_loop = nullptr;
    GOwned<GDBusConnection> m_sessionBus;
    bool m_sessionBusTried = false;
    int m_exitCode = 0;
    ContextMenuBuilder m_contextMenu;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> m_windows;
    std::unique_ptr<GtkDownloads> m_downloads;
    std::unique_ptr<GtkAppMenu> m_appMenu;
    // Made on first use.
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<Installer> m_installer;
    std::unique_ptr<Launcher> m_launcher;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<GtkTray> m_tray;
    std::unique_ptr<Chime> m_chime;
    std::unique_ptr<Activator> m_activator;
    std::unique_ptr<SystemEvents> m_systemEvents;
    std::unique_ptr<AssistiveTech> m_assistiveTech;
    std::unique_ptr<PrivateFiles> m_privateFiles;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<ProxyLoginDialog> m_proxyLoginDialog;
    std::unique_ptr<Spellcheck> m_spellcheck;
    LaunchQueue m_launches{[this](const Launch& launch) { m_callbacks.second_instance(*this, launch); }};
};

} // namespace quillmere::platform
