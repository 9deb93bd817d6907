#pragma once
// The application handle over Qt: owns the windows, the shared state and the
// web profile, and routes their events to the shell.

#include "qt/engine_spellcheck.h"
#include "shared/launch_queue.h"
#include "qt/window_state.h"
#include "qt/web_window.h"
#include "ports/runtime.h"

#include <QString>

#include <map>
#include <memory>

class QWidget;
class QWebEngineProfile;

namespace quillmere::platform {

class AssetSchemeHandler;

class QtApp final : public App {
public:
    QtApp(const AppConfig& config, AppIdentity identity, Callbacks callbacks);
    ~QtApp() override;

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

    // Set-up, then any launches that arrived while it ran.
    [[nodiscard]] std::optional<std::string> run_setup();
    void on_second_launch(Launch launch);
    void save_window_states();

private:
    // What the shell's dialogs stand over: the main window while that is shown.
    [[nodiscard]] QWidget* dialog_parent();
    [[nodiscard]] QString data_dir() const;
    [[nodiscard]] QString config_dir() const;
    // Hands a proxy's request for a login, from the page or the HTTP client, to the shell.
    [[nodiscard]] ProxyLoginHandler proxy_login_handler();

    const AppConfig& m_config;
    const AppIdentity m_identity;
    Callbacks m_callbacks;
    std::shared_ptr<AppState> m_state;
    QWebEngineProfile* m_profile = nullptr;
    AssetSchemeHandler* m_assets = nullptr;
    std::unique_ptr<QtSpellcheck> m_spellcheck;
    ContextMenuBuilder m_contextMenu;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;
    std::unique_ptr<WindowStateFile> m_windowStates;
    // Made on first use: an idle shell pays for neither the bus client nor the player.
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<Installer> m_installer;
    std::unique_ptr<Launcher> m_launcher;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<Chime> m_chime;
    std::unique_ptr<Activator> m_activator;
    std::unique_ptr<SystemEvents> m_systemEvents;
    std::unique_ptr<AssistiveTech> m_assistiveTech;
    std::unique_ptr<PrivateFiles> m_privateFiles;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<ProxyLoginDialog> m_proxyLoginDialog;
    LaunchQueue m_launches{[this](const Launch& launch) { m_callbacks.second_instance(*this, launch); }};
};

} // namespace quillmere::platform
