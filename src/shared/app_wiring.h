#pragma once
// What every adapter's application handle does the same way: it keeps the configuration, the
// shell's state and callbacks, makes each desktop part on first use and routes the parts' events
// (a clicked notification, a reply, a proxy's question, a later launch) to the shell. An adapter
// adds only its own: the toolkit's windows, dialogs, menus and loop, and how each part is made.

#include "ports/runtime.h"
#include "shared/launch_queue.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

class AppWiring : public App {
public:
    AppWiring(const AppConfig& config, AppIdentity identity, Callbacks callbacks);
    ~AppWiring() override;
    AppWiring(const AppWiring&) = delete;
    AppWiring& operator=(const AppWiring&) = delete;

    [[nodiscard]] const AppConfig& config() const final { return m_config; }
    void manage_state(std::shared_ptr<AppState> state) final;
    [[nodiscard]] AppState* state() final { return m_state.get(); }
    [[nodiscard]] std::unique_ptr<KeyValueStore> open_store(std::string_view name) final;
    [[nodiscard]] std::optional<std::string> data_folder() final;
    [[nodiscard]] PrivateFiles* private_files() final;
    void set_context_menu(ContextMenuBuilder build) final;
    [[nodiscard]] HttpClient& http() final;
    [[nodiscard]] Installer& installer() final;
    [[nodiscard]] Launcher& launcher() final;
    [[nodiscard]] Autostart& autostart() final;
    [[nodiscard]] Notifier& notifier() final;
    [[nodiscard]] Chime& chime() final;
    [[nodiscard]] Activator& activator() final;
    [[nodiscard]] SystemEvents& system_events() final;
    [[nodiscard]] AssistiveTech& assistive_tech() final;
    [[nodiscard]] SecretStore& secrets() final;
    [[nodiscard]] ProxyLoginDialog& proxy_login_dialog() final;

    // Set-up, then any launches that arrived while it ran.
    [[nodiscard]] std::optional<std::string> run_setup();
    // A later launch: handed to the shell at once after set-up, held until then.
    void on_second_launch(Launch launch);

protected:
    [[nodiscard]] const AppIdentity& app_identity() const { return m_identity; }
    // The per-user folder of the shell's files; empty when the desktop has none.
    [[nodiscard]] virtual std::string data_dir() const = 0;

    // How this toolkit makes each part; each is asked for once, at the part's first use.
    [[nodiscard]] virtual std::unique_ptr<HttpClient> new_http(ProxyLoginHandler on_proxy_login) = 0;
    [[nodiscard]] virtual std::unique_ptr<Installer> new_installer() = 0;
    [[nodiscard]] virtual std::unique_ptr<Launcher> new_launcher() = 0;
    [[nodiscard]] virtual std::unique_ptr<Autostart> new_autostart() = 0;
    [[nodiscard]] virtual std::unique_ptr<Notifier> new_notifier(NotifierHandlers handlers) = 0;
    [[nodiscard]] virtual std::unique_ptr<Chime> new_chime() = 0;
    [[nodiscard]] virtual std::unique_ptr<Activator> new_activator() = 0;
    [[nodiscard]] virtual std::unique_ptr<SystemEvents> new_system_events() = 0;
    [[nodiscard]] virtual std::unique_ptr<AssistiveTech> new_assistive_tech() = 0;
    [[nodiscard]] virtual std::unique_ptr<SecretStore> new_secrets() = 0;
    [[nodiscard]] virtual std::unique_ptr<ProxyLoginDialog> new_proxy_login_dialog() = 0;

    // A page call, with the engine's record of its origin, for the shell.
    void page_call(
        const std::string& name, const nlohmann::json& args, const CallOrigin& origin, const Responder& respond);
    // A window's event for the shell.
    void window_event(Window& window, const WindowEvent& event);
    // The shell's menu for a right click in a page: empty until the shell has set one.
    [[nodiscard]] ContextMenu context_menu(const ContextInfo& info) const;
    // A link the user clicked outside the page (the tray's message): opened as a launch with it would.
    void open_link(const std::string& link);
    // A proxy's request for a login, from the page or the shell's own requests, for the shell.
    [[nodiscard]] ProxyLoginHandler proxy_login_handler();
    // The parts go: the adapter's destructor calls this once its windows are gone, while the
    // toolkit objects the parts may use are still there.
    void drop_parts();

private:
    // What the notifier's clicks, replies and status changes do.
    [[nodiscard]] NotifierHandlers notifier_handlers();

    const AppConfig& m_config;
    const AppIdentity m_identity;
    Callbacks m_callbacks;
    std::shared_ptr<AppState> m_state;
    ContextMenuBuilder m_contextMenu;
    // Made on first use: an idle shell pays for neither the bus clients nor the player.
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<Installer> m_installer;
    std::unique_ptr<Launcher> m_launcher;
    std::unique_ptr<Autostart> m_autostart;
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
