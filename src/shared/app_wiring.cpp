/*
 * Holds what the application handle shares between toolkits: the shell's state, its callbacks and
 * the desktop parts, each built through a virtual factory when first asked for. Events from the
 * parts come back through handlers that capture this object and end in the shell's callbacks.
 * Launches, clicked notifications and opened links share one queue, which run_setup opens once
 * set-up has succeeded.
 */
#include "shared/app_wiring.h"

#include "shared/file_store.h"
#include "shared/folder_files.h"

namespace quillmere::platform {
namespace {

// The part in `slot`, made by `make` at its first use.
template <class Part, class Make> Part& made(std::unique_ptr<Part>& slot, const Make& make)
{
    if (!slot)
        slot = make();
    return *slot;
}

} // namespace

// The configuration is kept by reference and must outlive this object; the identity and callbacks
// are owned.
AppWiring::AppWiring(const AppConfig& config, AppIdentity identity, Callbacks callbacks)
    : m_config(config), m_identity(std::move(identity)), m_callbacks(std::move(callbacks))
{
}

AppWiring::~AppWiring() = default;

// Parts go in the reverse of their declaration order. No accessor may be called after this, as it
// would build its part anew, through a factory the derived class may no longer be there to
// provide.
void AppWiring::drop_parts()
{
    m_proxyLoginDialog.reset();
    m_secrets.reset();
    m_privateFiles.reset();
    m_assistiveTech.reset();
    m_systemEvents.reset();
    m_activator.reset();
    m_chime.reset();
    m_autostart.reset();
    m_launcher.reset();
    m_installer.reset();
    m_http.reset();
    m_notifier.reset();
}

void AppWiring::manage_state(std::shared_ptr<AppState> state)
{
    m_state = std::move(state);
}

// Each call makes a new store object, even for a name opened before; null means there is no folder
// to keep it in.
std::unique_ptr<KeyValueStore> AppWiring::open_store(std::string_view name)
{
    const auto dir = data_dir();
    if (dir.empty())
        return nullptr;
    return std::make_unique<FileStore>(dir + "/" + std::string(name));
}

std::optional<std::string> AppWiring::data_folder()
{
    auto dir = data_dir();
    return dir.empty() ? std::nullopt : std::optional<std::string>(std::move(dir));
}

// Does not use made(), since a missing folder has to give null. That result is not remembered, so
// a later call asks for the folder again.
PrivateFiles* AppWiring::private_files()
{
    if (!m_privateFiles) {
        auto dir = data_dir();
        if (dir.empty())
            return nullptr;
        m_privateFiles = std::make_unique<FolderPrivateFiles>(std::move(dir));
    }
    return m_privateFiles.get();
}

void AppWiring::set_context_menu(ContextMenuBuilder build)
{
    m_contextMenu = std::move(build);
}

ContextMenu AppWiring::context_menu(const ContextInfo& info) const
{
    return m_contextMenu ? m_contextMenu(info) : ContextMenu{};
}

HttpClient& AppWiring::http()
{
    return made(m_http, [this] { return new_http(proxy_login_handler()); });
}

Installer& AppWiring::installer()
{
    return made(m_installer, [this] { return new_installer(); });
}

Launcher& AppWiring::launcher()
{
    return made(m_launcher, [this] { return new_launcher(); });
}

Autostart& AppWiring::autostart()
{
    return made(m_autostart, [this] { return new_autostart(); });
}

Notifier& AppWiring::notifier()
{
    return made(m_notifier, [this] { return new_notifier(notifier_handlers()); });
}

// The handlers hold a bare pointer to this object, so the notifier must not call them once it is
// gone. A click passes through the launch queue and can wait for set-up; replies and status
// changes go straight to their callbacks, or nowhere when those are unset.
NotifierHandlers AppWiring::notifier_handlers()
{
    NotifierHandlers handlers;
    // A click opens the notification's link as a launch with that link would, and the server's
    // token for the click brings the window forward.
    handlers.on_click = [this](const std::string& link, const std::optional<std::string>& token) {
        on_second_launch({{std::string(), link}, {token, std::nullopt}});
    };
    handlers.on_reply = [this](const std::optional<std::string>& conversation, const std::string& text) {
        if (m_callbacks.notification_reply)
            m_callbacks.notification_reply(*this, conversation, text);
    };
    handlers.on_status = [this] {
        if (m_callbacks.notifier_status)
            m_callbacks.notifier_status(*this);
    };
    return handlers;
}

Chime& AppWiring::chime()
{
    return made(m_chime, [this] { return new_chime(); });
}

Activator& AppWiring::activator()
{
    return made(m_activator, [this] { return new_activator(); });
}

SystemEvents& AppWiring::system_events()
{
    return made(m_systemEvents, [this] { return new_system_events(); });
}

AssistiveTech& AppWiring::assistive_tech()
{
    return made(m_assistiveTech, [this] { return new_assistive_tech(); });
}

SecretStore& AppWiring::secrets()
{
    return made(m_secrets, [this] { return new_secrets(); });
}

ProxyLoginDialog& AppWiring::proxy_login_dialog()
{
    return made(m_proxyLoginDialog, [this] { return new_proxy_login_dialog(); });
}

ProxyLoginHandler AppWiring::proxy_login_handler()
{
    return [this](const ProxyChallenge& challenge, ProxyRetry retry) -> std::optional<ProxyCredentials> {
        if (m_callbacks.proxy_login)
            return m_callbacks.proxy_login(*this, challenge, std::move(retry));
        // Reached only when the shell has no login callback, so retry has not been moved from. It
        // is called with false before the empty answer is returned.
        if (retry)
            retry(false);
        return std::nullopt;
    };
}

void AppWiring::page_call(
    const std::string& name, const nlohmann::json& args, const CallOrigin& origin, const Responder& respond)
{
    // Called without a test, like setup and second_instance, so these three callbacks must be set;
    // the others may be left empty.
    m_callbacks.page_call(*this, name, args, origin, respond);
}

void AppWiring::window_event(Window& window, const WindowEvent& event)
{
    if (m_callbacks.window_event)
        m_callbacks.window_event(*this, window, event);
}

// Takes the same path as a clicked notification, but with no token to pass on.
void AppWiring::open_link(const std::string& link)
{
    on_second_launch({{std::string(), link}, {}});
}

std::optional<std::string> AppWiring::run_setup()
{
    auto error = m_callbacks.setup(*this);
    // A failed set-up leaves the queue unopened, so launches that came meanwhile are not handed to
    // a shell that did not start.
    if (error)
        return error;
    m_launches.open();
    return std::nullopt;
}

void AppWiring::on_second_launch(Launch launch)
{
    m_launches.arrive(std::move(launch));
}

} // namespace quillmere::platform
