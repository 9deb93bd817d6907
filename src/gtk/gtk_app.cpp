#include "gtk/gtk_app.h"

#include "gtk/accessibility_status_gdbus.h"
#include "gtk/activator_gtk.h"
#include "gtk/autostart_xdg.h"
#include "gtk/chime_gtk.h"
#include "gtk/client_certificate_dialog_gtk.h"
#include "gtk/context_menu_gtk.h"
#include "gtk/desktop_paths_gtk.h"
#include "gtk/dialogs_gtk.h"
#include "gtk/glib_tasks.h"
#include "gtk/http_client_soup.h"
#include "gtk/installer_gtk.h"
#include "gtk/launcher_gdbus.h"
#include "gtk/notifier_gdbus.h"
#include "gtk/page_hardening_gtk.h"
#include "gtk/proxy_login_dialog_gtk.h"
#include "gtk/gtk_tray.h"
#include "gtk/secrets_gtk.h"
#include "gtk/system_events_gdbus.h"
#include "ports/log.h"
#include "ports/shell_urls.h"
#include "shared/window_rules.h"
#include "shared/program_file.h"

#include <QFile>

#include <glib/gstdio.h>

#include <algorithm>

namespace quillmere::platform {
namespace {

// GLib's names of the user's languages ("de_DE.UTF-8", "de_DE", "de", "C") as the shell names
// them ("de-DE", "de"): codesets, modifiers and the C locale dropped.
std::vector<std::string> language_tags(const gchar* const* names)
{
    std::vector<std::string> out;
    for (auto* name = names; name && *name; ++name) {
        std::string tag = *name;
        // Skipping the names with a codeset or modifier loses no language, since GLib lists the
        // plain forms beside them: "de_DE.UTF-8" is passed over and "de_DE" becomes "de-DE".
        if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos)
            continue;
        std::replace(tag.begin(), tag.end(), '_', '-');
        // Compared after the underscores are replaced, and appended in GLib's order, which puts
        // the preferred language first.
        if (std::find(out.begin(), out.end(), tag) == out.end())
            out.push_back(std::move(tag));
    }
    // Under the plain C locale nothing is left, and callers still get one language.
    if (out.empty())
        out.emplace_back("en-US");
    return out;
}

// Whether a screen reader runs, from the accessibility bus. WebKitGTK builds the page's tree for
// AT-SPI by itself whenever the bus is there: nothing to switch.
class GdbusAssistiveTech final : public AssistiveTech {
public:
    explicit GdbusAssistiveTech(GDBusConnection* session) : m_session(session) { }
    void watch(std::function<void(AssistiveTechStatus)> on_status) override
    {
        m_status = std::make_unique<GdbusAccessibilityStatus>(m_session, std::move(on_status));
    }
    void set_page_accessibility(bool) override { }

private:
    // Borrowed from GtkApp; null when there is no session bus.
    GDBusConnection* m_session;
    std::unique_ptr<GdbusAccessibilityStatus> m_status;
};

// The embedded icon set, each size decoded; empty when one cannot be, as a broken build's would.
std::vector<GOwned<GdkPixbuf>> icon_images()
{
    std::vector<GOwned<GdkPixbuf>> images;
    for (const auto* name : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto bytes = file.readAll();
        const GOwned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        // A failed write closes the loader by itself, so close follows only a good one. Close also
        // reports a truncated image, which writing alone would let pass.
        const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.constData()),
                                 static_cast<gsize>(bytes.size()), nullptr)
            && gdk_pixbuf_loader_close(loader.get(), nullptr);
        auto* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (!pixbuf)
            return {};
        // The loader owns its pixbuf and goes at the end of this round, so the image needs a
        // reference of its own.
        images.emplace_back(GDK_PIXBUF(g_object_ref(pixbuf)));
    }
    return images;
}

// The bus `type`, or nothing (with one log line) when there is none.
GOwned<GDBusConnection> bus_or_none(GBusType type, const char* name)
{
    // Blocks until the bus has answered or failed. The connection is GLib's shared one for that
    // bus, and the holder owns just a reference to it.
    GError* failure = nullptr;
    GOwned<GDBusConnection> bus(g_bus_get_sync(type, nullptr, &failure));
    const GOwnedError error(failure);
    if (!bus)
        log::warn(log::target::lib, "no {} bus: {}", name, error_text(error.get()));
    return bus;
}

} // namespace

GtkApp::GtkApp(const AppConfig& config, AppIdentity identity, Callbacks callbacks, GtkEngineOptions engine)
    : AppWiring(config, std::move(identity), std::move(callbacks)), m_loop(g_main_loop_new(nullptr, FALSE))
{
    // One persistent profile under the data and cache folders of this identifier.
    const auto data = data_dir() + "/webview";
    const auto cache = cache_dir();
    const GOwned<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    // Comes before the scheme, the downloads and the windows, which are all built on this context.
    m_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    // WebKit keeps cookies in memory unless told otherwise, so without this call logins kept in
    // them would end with the program.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
        (data + "/cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The page's process runs in bubblewrap's sandbox: no access to the user's files.
    webkit_web_context_set_sandbox_enabled(m_context.get(), TRUE);
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    m_scheme = std::make_unique<ShellScheme>(m_context.get());
    // navigator.language and Accept-Language: the user's languages, as the Qt build's engine has them.
    const auto languages = language_tags(g_get_language_names());
    std::vector<const gchar*> names;
    for (const auto& language : languages)
        names.push_back(language.c_str());
    // WebKit reads the array up to this null. The entries point into the strings of `languages`,
    // which therefore has to stay unchanged until the call is done.
    names.push_back(nullptr);
    webkit_web_context_set_preferred_languages(m_context.get(), names.data());

    // Every window's downloads follow that window's handlers.
    m_downloads = std::make_unique<GtkDownloads>(
        m_context.get(),
        [this](WebKitWebView* view) -> const WindowHandlers* {
            // Looked up at the time of the download, not stored. A window that close_window has
            // taken out of the map is no longer found here, even while its object waits to be
            // deleted.
            for (const auto& [label, window] : m_windows)
                if (window->web_view() == view)
                    return &window->handlers();
            return nullptr;
        },
        app_identity().timings.download_stall_ms);

    // One settings object for all windows: a change made here later would reach every page, not a
    // single one.
    m_settings.reset(webkit_settings_new());
    auto* settings = m_settings.get();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The calls after this one have the last word on any setting that both touch.
    harden_page_settings(settings);
    // The dashboard plays its own sounds for arriving messages, also after a hidden start.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // A page's window.open() reaches the new-window policy, which hands it to the browser.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Software OpenGL costs the page's process memory and time for nothing it shows better.
    if (engine.software_gl)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_user_agent_with_application_details(
        settings, app_identity().product.c_str(), app_identity().version.c_str());
}

GtkApp::~GtkApp()
{
    // Pages before their context; the menu bar with its window.
    m_appMenu.reset();
    m_windows.clear();
    // Its lookup walks m_windows, so it goes while that map, though empty by now, still exists.
    m_downloads.reset();
    drop_parts();
    g_main_loop_unref(m_loop);
}

std::string GtkApp::data_dir() const
{
    return gtk_app_data_dir(app_identity().identifier);
}

std::string GtkApp::cache_dir() const
{
    return std::string(g_get_user_cache_dir()) + "/" + app_identity().identifier;
}

GDBusConnection* GtkApp::session_bus()
{
    // A failed attempt is remembered as well: later callers get nullptr at once, with no second
    // wait and no second log line.
    if (!m_sessionBus && !m_sessionBusTried) {
        m_sessionBusTried = true;
        m_sessionBus = bus_or_none(G_BUS_TYPE_SESSION, "session");
    }
    return m_sessionBus.get();
}

std::string GtkApp::placement_file() const
{
    return gtk_app_config_dir(app_identity().identifier) + "/.window-state.json";
}

void GtkApp::save_window_placements()
{
    // Each window is written under its own label, and a failure is logged without keeping the
    // others from being saved.
    for (const auto& [label, window] : m_windows)
        if (auto error = write_window_placement(placement_file(), label, window->placement()))
            log::warn(log::target::window, "window state not saved: {}", *error);
}

Window* GtkApp::window(std::string_view label)
{
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::optional<std::string> GtkApp::create_window(const WindowOptions& options, WindowHandlers handlers)
{
    // Checked before anything is made or served, so a refused window leaves nothing behind. A
    // label already in the map is passed on as taken.
    if (auto error = window_options_error(options, m_windows.count(options.label) > 0))
        return error;
    GtkWebWindow::CallHandler on_call;
    // Only the labels listed in calling_windows get a handler for calls from their page; for any
    // other window on_call stays empty.
    if (is_calling_window(app_identity().calling_windows, options.label)) {
        on_call = [this](Window&, const std::string& name, const nlohmann::json& args, const CallOrigin& origin,
                      const Responder& respond) { page_call(name, args, origin, respond); };
    }
    // Served before the window asks for it, and for as long as the window lives.
    if (options.html)
        m_scheme->serve(options.url.path().toStdString(), *options.html);
    // Made with the first such window: most runs print nothing.
    if (options.html && !m_documentFilter)
        m_documentFilter = std::make_unique<DocumentOnlyFilter>(cache_dir() + "/content-filters");
    auto window = std::make_unique<GtkWebWindow>(
        options, std::move(handlers), m_context.get(), m_settings.get(),
        [this](Window& target, const WindowEvent& event) { window_event(target, event); }, std::move(on_call),
        options.html ? m_documentFilter.get() : nullptr);
    // Kept because `window` is moved into the map below and is null from then on.
    auto* raw = window.get();
    // The shell's menu for every right click in the page, never the engine's own.
    attach_context_menu(raw->web_view(), [this](const ContextInfo& info) { return context_menu(info); });
    if (const auto placement = read_window_placement(placement_file(), options.label))
        raw->restore(*placement);
    // In the map before it is shown, so that whatever show sets off can already find it by label
    // or by view.
    m_windows.emplace(options.label, std::move(window));
    if (options.visible)
        raw->show();
    return std::nullopt;
}

void GtkApp::close_window(std::string_view label)
{
    const auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    if (label == kMainLabel)
        m_appMenu.reset(); // it works on the main window
    // Its own close request may be on the stack: the label is free now, the window goes later.
    auto* window = it->second.release();
    // release has left the entry empty, so erasing it deletes no window.
    m_windows.erase(it);
    window->hide();
    // Read while the window still exists. The document that create_window served under this path
    // is dropped, and pages from elsewhere have none to drop.
    const auto document = window->url();
    if (is_window_document(document))
        m_scheme->forget(document.path().toStdString());
    g_idle_add(
        [](gpointer data) {
            // Runs from the main loop, once the handlers now on the stack have returned.
            // G_SOURCE_REMOVE keeps it to one run; a second would delete the window twice.
            delete static_cast<GtkWebWindow*>(data);
            return G_SOURCE_REMOVE;
        },
        window);
}

std::string GtkApp::downloads_folder()
{
    // Null when the user's directories name no download folder; with a home of /home/user the
    // result is then /home/user/Downloads.
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const std::string folder = special ? special : std::string(g_get_home_dir()) + "/Downloads";
    // Also 0 when the folder is already there. If it cannot be made, downloads go to the temporary
    // folder instead.
    if (g_mkdir_with_parents(folder.c_str(), 0755) == 0)
        return folder;
    return g_get_tmp_dir();
}

std::optional<std::string> GtkApp::open_url(const std::string& url)
{
    return gtk_open_with_default_handler(url);
}

GtkWindow* GtkApp::dialog_parent()
{
    // The cast down from Window holds because create_window puts nothing but GtkWebWindow objects
    // into the map.
    auto* main = static_cast<GtkWebWindow*>(window(kMainLabel));
    // Over the main window while that is shown, on its own otherwise.
    return main && main->is_visible() ? main->gtk_window() : nullptr;
}

void GtkApp::show_message(DialogKind kind, const std::string& title, const std::string& text, const std::string& button,
    std::function<void()> on_dismissed)
{
    show_message_dialog(dialog_parent(), kind, title, text, button, std::move(on_dismissed));
}

std::function<void()> GtkApp::ask(const std::string& title, const std::string& text, const std::string& accept,
    const std::string& decline, std::function<void(bool accepted)> on_answer)
{
    return ask_question(dialog_parent(), title, text, accept, decline, std::move(on_answer));
}

std::unique_ptr<HttpClient> GtkApp::new_http(ProxyLoginHandler on_proxy_login)
{
    return std::make_unique<SoupHttpClient>(app_identity().network, std::move(on_proxy_login));
}

std::unique_ptr<Installer> GtkApp::new_installer()
{
    // This `exit` is GtkApp's own, not the C library's: it ends the loop, so run_loop still saves
    // the placements before the program leaves.
    return make_gtk_installer(running_program_file(), app_identity().restart_args, [this] { exit(0); });
}

std::optional<std::string> GtkApp::set_app_menu(
    const std::vector<Submenu>& menus, std::function<void(const std::string& id)> on_activate)
{
    auto* main = static_cast<GtkWebWindow*>(window(kMainLabel));
    if (!main)
        return "there is no main window to carry it";
    // Takes the old bar out of the window first, since the assignment below destroys the menu it
    // belongs to.
    main->set_menu_bar(nullptr);
    m_appMenu = std::make_unique<GtkAppMenu>(main->gtk_window(), main->web_view(), menus, std::move(on_activate));
    main->set_menu_bar(m_appMenu->widget());
    return std::nullopt;
}

void GtkApp::set_menu_checked(const std::string& id, bool checked)
{
    // The same id may stand in the menu bar and in the tray, so both are told and show the same
    // state; either may be absent.
    if (m_appMenu)
        m_appMenu->set_checked(id, checked);
    if (m_tray)
        m_tray->set_checked(id, checked);
}

Spellcheck& GtkApp::spellcheck()
{
    // Made at the first call and kept, so the reference stays good for as long as the app does.
    if (!m_spellcheck)
        m_spellcheck = std::make_unique<AbsentSpellcheck>();
    return *m_spellcheck;
}

std::vector<std::string> GtkApp::ui_languages()
{
    // The same reduction the constructor gives to WebKit, so the shell and its pages go by one
    // list.
    return language_tags(g_get_language_names());
}

std::unique_ptr<Autostart> GtkApp::new_autostart()
{
    return std::make_unique<XdgAutostartFile>(
        app_identity().identifier, app_identity().product, running_program_file());
}

std::optional<std::string> GtkApp::create_tray(TrayOptions options)
{
    auto images = icon_images();
    if (images.empty())
        return "the embedded tray image cannot be decoded";
    // A click on the tray's message opens its link as a launch with that link would.
    auto made = make_gtk_tray(session_bus(), std::move(options),
        TrayLook{app_identity().identifier, app_identity().product, std::move(images)},
        [this](const std::string& link) { open_link(link); });
    // m_tray is replaced only on success: after a failure an earlier tray stays in place.
    if (!made.tray)
        return made.error.value_or("the tray icon cannot be made");
    m_tray = std::move(made.tray);
    return std::nullopt;
}

Tray* GtkApp::tray()
{
    // Null until create_tray has succeeded once.
    return m_tray.get();
}

std::unique_ptr<Launcher> GtkApp::new_launcher()
{
    if (auto* bus = session_bus())
        return std::make_unique<GdbusLauncher>(bus, app_identity().identifier);
    return std::make_unique<QuietLauncher>();
}

std::unique_ptr<Notifier> GtkApp::new_notifier(NotifierHandlers handlers)
{
    if (auto* bus = session_bus())
        return std::make_unique<GdbusNotifier>(
            bus, app_identity().product, app_identity().identifier, std::move(handlers));
    auto quiet = std::make_unique<QuietNotifier>();
    // Without a bus only the status handler is passed on; the other handlers are dropped with
    // `handlers`.
    quiet->on_status = std::move(handlers.on_status);
    return quiet;
}

std::unique_ptr<Chime> GtkApp::new_chime()
{
    return make_gtk_chime(app_identity().product, app_identity().identifier);
}

std::unique_ptr<Activator> GtkApp::new_activator()
{
    return std::make_unique<GtkActivator>(
        [](Window& window) { return static_cast<GtkWebWindow&>(window).gtk_window(); });
}

std::unique_ptr<SystemEvents> GtkApp::new_system_events()
{
    // Asked for anew at each call, unlike the session bus, and null when there is no system bus.
    const auto system = bus_or_none(G_BUS_TYPE_SYSTEM, "system");
    return std::make_unique<GdbusSystemEvents>(system.get(), g_network_monitor_get_default());
}

std::unique_ptr<AssistiveTech> GtkApp::new_assistive_tech()
{
    return std::make_unique<GdbusAssistiveTech>(session_bus());
}

std::unique_ptr<SecretStore> GtkApp::new_secrets()
{
    return make_gtk_secret_store(app_identity().identifier, app_identity().timings);
}

std::unique_ptr<ProxyLoginDialog> GtkApp::new_proxy_login_dialog()
{
    // Hands over a lookup instead of a window, because the main window may be hidden, closed or
    // made again before the dialog needs a parent.
    return std::make_unique<GtkProxyLoginDialog>([this] { return dialog_parent(); });
}

void GtkApp::choose_client_certificate(const std::string& server, const std::vector<ClientCertificate>& offered,
    std::function<void(std::optional<std::string> fingerprint)> chosen)
{
    ask_client_certificate(dialog_parent(), server, offered, std::move(chosen));
}

void GtkApp::run_after(int delay_ms, std::function<void()> task)
{
    // The id is not kept, so the task cannot be cancelled: what it captures has to last until it
    // has run.
    run_later(delay_ms, std::move(task));
}

void GtkApp::exit(int code)
{
    // Stored before the loop is told to quit, for run_loop to return. Quitting does not interrupt
    // the callback that is running, so code after a call to exit is still carried out.
    m_exitCode = code;
    g_main_loop_quit(m_loop);
}

int GtkApp::run_loop()
{
    g_main_loop_run(m_loop);
    // Has to happen here: the destructor clears the windows, and their placements go with them.
    save_window_placements();
    return m_exitCode;
}

} // namespace quillmere::platform
