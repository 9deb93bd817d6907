#include "qt/qt_runtime.h"

#include "ports/log.h"
#include "qt/system_parts.h"
#include "qt/engine_flags.h"
#include "qt/engine_hardening.h"
#include "shared/system_file_owners.h"
#include "ports/installer.h"
#include "qt/asset_scheme.h"
#include "qt/page_clipboard.h"
#include "qt/qt_app.h"
#include "qt/single_instance.h"
#include "shared/launch_message.h"

#include <QApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {
namespace {

void route_qt_messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string target = context.category && *context.category ? context.category : "qt";
    const auto text = message.toStdString();
    switch (type) {
    case QtDebugMsg:
        log::debug(target, "{}", text);
        break;
    case QtInfoMsg:
        log::info(target, "{}", text);
        break;
    case QtWarningMsg:
        log::warn(target, "{}", text);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        log::error(target, "{}", text);
        break;
    }
}

constexpr const char* kEngineFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

} // namespace

int QtRuntime::run(
    const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args, Callbacks callbacks)
{
    qInstallMessageHandler(route_qt_messages);
    const int code = run_application(config, identity, args, std::move(callbacks));
    // Everything is shut down and the single-instance lock released: an installed update
    // can take over now.
    run_pending_restart();
    return code;
}

std::unique_ptr<Runtime> make_runtime()
{
    return std::make_unique<QtRuntime>();
}

const FileOwners& QtRuntime::file_owners() const
{
    return system_file_owners();
}

std::string QtRuntime::engine() const
{
    // Chromium's own version says little: the security fixes backported onto it say how current
    // the engine is.
    return std::string("Qt WebEngine ") + qWebEngineVersion() + " (Chromium " + qWebEngineChromiumVersion()
        + ", security fixes up to " + qWebEngineChromiumSecurityPatchVersion() + ")";
}

int QtRuntime::run_application(
    const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args, Callbacks callbacks)
{
    SingleInstance instance(identity.identifier, identity.timings);
    bool delivered = false;
    const Launch launch{args, launch_tokens()};
    if (!instance.acquire_or_forward(launch, delivered)) {
        if (!delivered)
            std::fprintf(stderr, "%s is already running but did not answer\n", identity.product.c_str());
        return delivered ? 0 : 1;
    }

    register_asset_scheme();
    register_clipboard_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine reads Chromium switches from the application's arguments, so it gets none
    // of ours: only the program name. Its own switches come through the environment, which
    // it reads instead of the arguments whenever it is set.
    int qt_argc = 1;
    std::string program = args.empty() ? std::string("quillmere-desktop") : args.front();
    char* qt_argv[] = {program.data(), nullptr};
    const auto users_flags = qgetenv(kEngineFlagsVariable);
    const bool flags_set = qEnvironmentVariableIsSet(kEngineFlagsVariable);
    const auto engine = hardened_engine_flags(engine_flags(users_flags.toStdString(), identity.network));
    for (const auto& flag : engine.dropped)
        log::warn(log::target::lib, "engine switch {} ignored: it would undo the engine's hardening", flag);
    qputenv(kEngineFlagsVariable, QByteArray::fromStdString(engine.flags));
    prepare_accessibility();
    QApplication application(qt_argc, qt_argv);
    log::debug(log::target::lib, "start-up: Qt ready");
    choose_composition();
    // Qt on X11 has taken the launch's startup id for the first window it maps; Qt on Wayland
    // does not use it. Either way no program the shell starts may take it for its own.
    qunsetenv(kStartupIdVariable);
    QApplication::setApplicationName(QStringLiteral("quillmere-desktop"));
    QApplication::setApplicationVersion(QString::fromStdString(identity.version));
    // Docks match a window to its desktop entry (icon, name, a pinned launcher) by the entry's
    // id. Qt drops one trailing ".desktop" from this to make the Wayland app id; X11's WM_CLASS
    // is set to the same id window by window.
    const auto entry_id = QString::fromStdString(identity.identifier);
    QApplication::setDesktopFileName(entry_id + QStringLiteral(".desktop"));
    name_windows_after_entry(entry_id);
    QApplication::setQuitOnLastWindowClosed(false);
    // Every size of the set, so the tray and the title bar each get a sharp one.
    QIcon icon;
    for (const auto* file : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"})
        icon.addFile(QString::fromLatin1(file));
    QApplication::setWindowIcon(icon);

    QtApp app(config, identity, std::move(callbacks));
    log::debug(log::target::lib, "start-up: profile ready");
    // The engine has read them with the profile: what the shell opens gets the user's own back.
    if (flags_set)
        qputenv(kEngineFlagsVariable, users_flags);
    else
        qunsetenv(kEngineFlagsVariable);
    restore_accessibility_environment();
    if (!instance.listen([&app](Launch later) { app.on_second_launch(std::move(later)); }))
        log::warn(log::target::lib, "single instance: cannot listen for later launches");

    install_exit_signals([&app] { app.exit(0); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] { app.save_window_states(); });

    int status = 0;
    QTimer::singleShot(0, &application, [&app, &status] {
        auto error = app.run_setup();
        // Qt on Wayland takes the launch's token from the environment when the first window
        // is first exposed, and clears it then; a hidden start leaves it unused, and Qt on X11
        // never reads it. No program the shell starts may take it for its own.
        const auto* main = app.window(kMainLabel);
        if (QGuiApplication::platformName() != QStringLiteral("wayland") || !main || !main->is_visible())
            qunsetenv(kActivationTokenVariable);
        if (error) {
            std::fprintf(stderr, "%s\n", error->c_str());
            status = 1;
            QCoreApplication::exit(1);
        }
    });
    const int code = QApplication::exec();
    return status ? status : code;
}

} // namespace quillmere::platform
