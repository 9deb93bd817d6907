#include "qt/qt_app.h"

#include "ports/log.h"
#include "qt/system_parts.h"
#include "ports/shell_urls.h"
#include "shared/window_rules.h"
#include "shared/program_file.h"
#include "qt/app_menu.h"
#include "qt/asset_scheme.h"
#include "qt/client_certificate_dialog.h"
#include "qt/dialogs.h"
#include "qt/system_trust.h"
#include "qt/downloads.h"
#include "qt/http_client.h"
#include "qt/proxy_auth.h"
#include "qt/proxy_login_dialog.h"
#include "qt/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <algorithm>

namespace quillmere::platform {
namespace {

// Keeps unset apart from set but empty, which a plain read would return alike.
std::optional<std::string> environment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

// The page and the shell's own requests trust the same authorities: the system's store (or the
// bundle OpenSSL's SSL_CERT_FILE names) and the administrator's extra files.
void trust_system_store(const std::vector<std::string>& extra_ca_files)
{
    const auto bundle = environment("SSL_CERT_FILE");
    const auto system = system_trust_paths(
        bundle, [](const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); });
    // `system` stays a list of its own because the bundle is read from it again below, without the
    // extra files.
    auto paths = system;
    paths.insert(paths.end(), extra_ca_files.begin(), extra_ca_files.end());
    trust_in_engine(paths);
    // Qt Network reads the system's folders by itself but never SSL_CERT_FILE: a bundle named
    // there is handed over, as are the extras.
    const bool own_bundle = bundle && !bundle->empty();
    // An empty SSL_CERT_FILE does not count as a bundle. With neither a bundle nor extra files
    // Qt's default configuration is left as it is.
    if (own_bundle || !extra_ca_files.empty())
        QSslConfiguration::setDefaultConfiguration(with_authorities(QSslConfiguration::defaultConfiguration(),
            own_bundle ? read_authorities(system) : QList<QSslCertificate>{}, read_authorities(extra_ca_files)));
}

} // namespace

QtApp::QtApp(const AppConfig& config, AppIdentity identity, Callbacks callbacks)
    : AppWiring(config, std::move(identity), std::move(callbacks))
{
    // Before the profile: the engine looks for its dictionaries once, when it starts.
    const auto dictionaries = prepare_dictionaries();
    log::debug(log::target::spelling, "dictionaries: {}",
        dictionaries.isEmpty() ? std::string("none found") : dictionaries.toStdString());
    trust_system_store(app_identity().network.extra_ca_files);
    // One persistent profile under the cache and data folders of this identifier.
    const auto id = QString::fromStdString(app_identity().identifier);
    m_profile = new QWebEngineProfile(QStringLiteral("default"), qApp);
    m_profile->setPersistentStoragePath(QString::fromStdString(data_dir()) + QStringLiteral("/webview"));
    m_profile->setCachePath(
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + id);
    // The dashboard plays its own sounds for arriving messages, also after a hidden start at
    // login when nobody has clicked the page yet.
    m_profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Hardening (see engine_hardening.h), for every page of the profile: a PDF is downloaded.
    // A page's 2D canvas is drawn on the CPU: accelerated, its drawing runs in the engine's
    // unsandboxed GPU code, for charts a dashboard draws as fast without.
    for (const auto attribute : {QWebEngineSettings::WebGLEnabled, QWebEngineSettings::Accelerated2dCanvasEnabled,
             QWebEngineSettings::PluginsEnabled, QWebEngineSettings::PdfViewerEnabled})
        m_profile->settings()->setAttribute(attribute, false);
    m_assets = new AssetSchemeHandler(m_profile);
    m_profile->installUrlSchemeHandler(QByteArray::fromStdString(std::string(kAssetScheme)), m_assets);
    m_windowStates = std::make_unique<WindowStateFile>(config_dir() + QStringLiteral("/.window-state.json"));
    route_downloads(*m_profile);
    m_spellcheck = std::make_unique<QtSpellcheck>(*m_profile, dictionaries);
}

QtApp::~QtApp()
{
    // Pages before their profile.
    m_windows.clear();
    delete m_profile;
    drop_parts();
}

std::string QtApp::data_dir() const
{
    return app_data_dir(QString::fromStdString(app_identity().identifier)).toStdString();
}

QString QtApp::config_dir() const
{
    return app_config_dir(QString::fromStdString(app_identity().identifier));
}

// The map keeps ownership: the pointer is good until close_window() or the destructor removes the
// window, and null for an unknown label.
Window* QtApp::window(std::string_view label)
{
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::optional<std::string> QtApp::create_window(const WindowOptions& options, WindowHandlers handlers)
{
    if (auto error = window_options_error(options, m_windows.count(options.label) > 0))
        return error;
    WebWindow::CallHandler on_call;
    if (is_calling_window(app_identity().calling_windows, options.label)) {
        on_call
            = [this](Window& window, const std::string& name, const nlohmann::json& args, const Responder& respond) {
                  // The channel only carries messages of the top frame; its document is the page's current one.
                  CallOrigin origin{window.label(), true, window.url()};
                  page_call(name, args, origin, respond);
              };
    }
    // Served before the window asks for it.
    if (options.html)
        m_assets->serve(options.url, QByteArray::fromStdString(*options.html));
    auto window = std::make_unique<WebWindow>(
        options, std::move(handlers), m_profile,
        [this](Window& target, const WindowEvent& event) { window_event(target, event); }, std::move(on_call),
        [this](ContextInfo info) {
            m_spellcheck->drop_added_word(info);
            return context_menu(info);
        });
    if (options.html) {
        // Forgotten with the window, the one page that shows it.
        QObject::connect(window.get(), &QObject::destroyed, m_assets,
            [assets = m_assets, url = options.url] { assets->forget(url); });
    }
    answer_page_proxy_logins(
        window->page(), proxy_login_handler(), [network = app_identity().network](const QString& host) {
            for (const auto& server : {network.http_proxy, network.https_proxy})
                if (server && QString::fromStdString(server->host) == host)
                    return server->port;
            return 0;
        });
    const auto label = QString::fromStdString(options.label);
    const auto states = m_windowStates->restore(label, *window);
    auto* raw = window.get();
    raw->on_geometry_changed = [this, raw, label] { m_windowStates->save(label, *raw); };
    m_windows.emplace(options.label, std::move(window));
    if (options.visible) {
        raw->setWindowState(states);
        raw->show();
    } else if (states) {
        raw->setWindowState(states);
    }
    return std::nullopt;
}

void QtApp::close_window(std::string_view label)
{
    const auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    // Its own close event may be on the stack: the label is free now, the object goes later.
    auto* window = it->second.release();
    m_windows.erase(it);
    // Gone from the screen at once, although the object lives a little longer.
    window->hide();
    window->deleteLater();
}

std::string QtApp::downloads_folder()
{
    const auto folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // mkpath() also succeeds for a folder that is already there, so the temporary folder is used
    // only when no location is known or it cannot be made.
    if (!folder.isEmpty() && QDir().mkpath(folder))
        return folder.toStdString();
    return QDir::tempPath().toStdString();
}

std::optional<std::string> QtApp::open_url(const std::string& url)
{
    return open_with_default_handler(url);
}

QWidget* QtApp::dialog_parent()
{
    // The cast holds because create_window(), which fills m_windows, puts only WebWindow objects
    // there.
    auto* main = static_cast<WebWindow*>(window(kMainLabel));
    // Over the main window while that is shown, on its own otherwise.
    return main && main->isVisible() ? main : nullptr;
}

void QtApp::show_message(DialogKind kind, const std::string& title, const std::string& text, const std::string& button,
    std::function<void()> on_dismissed)
{
    show_message_dialog(dialog_parent(), kind, title, text, button, std::move(on_dismissed));
}

std::function<void()> QtApp::ask(const std::string& title, const std::string& text, const std::string& accept,
    const std::string& decline, std::function<void(bool accepted)> on_answer)
{
    return ask_question(dialog_parent(), title, text, accept, decline, std::move(on_answer));
}

std::unique_ptr<HttpClient> QtApp::new_http(ProxyLoginHandler on_proxy_login)
{
    auto client = std::make_unique<QtHttpClient>(app_identity().network, std::move(on_proxy_login));
    auto waits = client->proxy_logins();
    return std::make_unique<ProxyRetryingHttp>(std::move(client), std::move(waits));
}

std::unique_ptr<Installer> QtApp::new_installer()
{
    return make_installer(running_program_file(), app_identity().restart_args);
}

// The menu bar sits on the main window, so that window has to be created first; otherwise the
// error text comes back and nothing is installed.
std::optional<std::string> QtApp::set_app_menu(
    const std::vector<Submenu>& menus, std::function<void(const std::string& id)> on_activate)
{
    auto* main = static_cast<WebWindow*>(window(kMainLabel));
    if (!main)
        return "there is no main window to carry it";
    install_menu_bar(*main, main->page(), menus, std::move(on_activate));
    return std::nullopt;
}

// An id used in several menus is updated in each, and an unknown one does nothing. setChecked()
// emits toggled but not triggered, unlike a click by the user.
void QtApp::set_menu_checked(const std::string& id, bool checked)
{
    // Entries carry their id as object name, in every menu the shell made.
    for (auto* widget : QApplication::topLevelWidgets())
        for (auto* action : widget->findChildren<QAction*>(QString::fromStdString(id)))
            if (action->isCheckable())
                action->setChecked(checked);
}

Spellcheck& QtApp::spellcheck()
{
    return *m_spellcheck;
}

// Keeps Qt's order, which puts the preferred language first.
std::vector<std::string> QtApp::ui_languages()
{
    std::vector<std::string> out;
    for (const auto& language : QLocale::system().uiLanguages())
        out.push_back(language.toStdString());
    return out;
}

std::unique_ptr<Autostart> QtApp::new_autostart()
{
    return make_autostart(app_identity().identifier, app_identity().product);
}

std::optional<std::string> QtApp::create_tray(TrayOptions options)
{
    const auto image = tray_image();
    if (!image)
        return "the embedded tray image cannot be decoded";
    learn_tray_kind();
    // A click on the tray's message opens its link as a launch with that link would.
    m_tray
        = std::make_unique<TrayIcon>(std::move(options), *image, [this](const std::string& link) { open_link(link); });
    return std::nullopt;
}

// Null until create_tray() has succeeded.
Tray* QtApp::tray()
{
    return m_tray.get();
}

std::unique_ptr<Launcher> QtApp::new_launcher()
{
    return make_launcher(app_identity().identifier);
}

std::unique_ptr<Notifier> QtApp::new_notifier(NotifierHandlers handlers)
{
    return make_notifier(app_identity().product, app_identity().identifier, std::move(handlers));
}

std::unique_ptr<Chime> QtApp::new_chime()
{
    return make_chime();
}

std::unique_ptr<Activator> QtApp::new_activator()
{
    return make_activator();
}

std::unique_ptr<SystemEvents> QtApp::new_system_events()
{
    return make_system_events();
}

std::unique_ptr<AssistiveTech> QtApp::new_assistive_tech()
{
    return make_assistive_tech();
}

std::unique_ptr<SecretStore> QtApp::new_secrets()
{
    return make_secret_store(app_identity().identifier, app_identity().timings);
}

std::unique_ptr<ProxyLoginDialog> QtApp::new_proxy_login_dialog()
{
    return std::make_unique<QtProxyLoginDialog>([this] { return dialog_parent(); });
}

void QtApp::choose_client_certificate(const std::string& server, const std::vector<ClientCertificate>& offered,
    std::function<void(std::optional<std::string> fingerprint)> chosen)
{
    ask_client_certificate(dialog_parent(), server, offered, std::move(chosen));
}

void QtApp::run_after(int delay_ms, std::function<void()> task)
{
    // A precise timer: the core's delays are lower bounds (retry waits, the install ping's
    // 8 s), and Qt's default coarse timer may fire up to 5 % early.
    QTimer::singleShot(delay_ms, Qt::PreciseTimer, qApp, std::move(task));
}

void QtApp::exit(int code)
{
    // This also ends a nested loop in wait_here(), whose page login is then cancelled.
    QCoreApplication::exit(code);
}

// Covers the windows still in the map. One closed earlier has left it, and its last save came from
// on_geometry_changed.
void QtApp::save_window_states()
{
    for (const auto& [label, window] : m_windows)
        m_windowStates->save(QString::fromStdString(label), *window);
}

} // namespace quillmere::platform
