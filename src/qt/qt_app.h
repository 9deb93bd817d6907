/*
 * Presents the Qt side of the shell as one object that the start-up code makes on the stack, after
 * QApplication and before the event loop. The loop's first turn calls run_setup; from then on
 * later launches, stop signals and Qt's aboutToQuit all reach the shell through this object.
 * Windows are kept by label, and the private overrides let the base class obtain each part without
 * knowing Qt.
 */
#pragma once
// The application handle over Qt: owns the windows and the web profile, and makes each desktop
// part over Qt; the wiring to the shell is AppWiring's.

#include "qt/engine_spellcheck.h"
#include "shared/app_wiring.h"
#include "qt/window_state.h"
#include "qt/web_window.h"

#include <QString>

#include <map>
#include <memory>

class QWidget;
class QWebEngineProfile;

namespace quillmere::platform {

class AssetSchemeHandler;

class QtApp final : public AppWiring {
public:
    // Must run while the engine's switches are still in the environment: the caller puts the
    // user's own back right after it returns, so a profile made later would miss them.
    QtApp(const AppConfig& config, AppIdentity identity, Callbacks callbacks);
    ~QtApp() override;

    // Can be null, which start-up treats like a hidden main window.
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

    // Runs on aboutToQuit, before exec() returns and so before this object and its windows are
    // destroyed.
    void save_window_states();

private:
    // Private here, yet reachable through the base's virtual calls; calls from the base's
    // constructor would not arrive, as this class does not exist yet then.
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
    [[nodiscard]] QWidget* dialog_parent();
    [[nodiscard]] QString config_dir() const;

    // Plain pointers: destroying the members frees neither object, unlike the unique_ptrs below.
    QWebEngineProfile* m_profile = nullptr;
    AssetSchemeHandler* m_assets = nullptr;
    std::unique_ptr<QtSpellcheck> m_spellcheck;
    // `std::less<>` allows lookup by string_view without building a std::string. Members go in
    // reverse order, so windows still held at the end are destroyed before the spellchecker.
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;
    std::unique_ptr<WindowStateFile> m_windowStates;
    std::unique_ptr<Tray> m_tray;
};

} // namespace quillmere::platform
