#include "gtk/gtk_runtime.h"

#include "gtk/desktop_paths_gtk.h"
#include "gtk/gl_renderer_gtk.h"
#include "gtk/gtk_app.h"
#include "gtk/single_instance_gtk.h"
#include "ports/log.h"
#include "shared/installer_posix.h"
#include "shared/software_renderer.h"
#include "shared/system_file_owners.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {
namespace {

// What a launcher gives the program it starts, to let its window take the focus.
constexpr const char* kTokenVariable = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

std::optional<std::string> environment_token(const char* name)
{
    const char* value = g_getenv(name);
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

std::unique_ptr<Runtime> make_runtime()
{
    return std::make_unique<GtkRuntime>();
}

int GtkRuntime::run(
    const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args, Callbacks callbacks)
{
    const int code = run_application(config, identity, args, std::move(callbacks));
    // Everything is shut down and the single-instance lock released: an installed update can
    // take over now.
    run_pending_restart();
    return code;
}

const FileOwners& GtkRuntime::file_owners() const
{
    return system_file_owners();
}

std::string GtkRuntime::engine() const
{
    // The library loaded, not the headers built against: the system updates it on its own.
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version())
        + "." + std::to_string(webkit_get_micro_version());
}

int GtkRuntime::run_application(
    const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args, Callbacks callbacks)
{
    GtkSingleInstance instance(identity.identifier, identity.timings);
    bool delivered = false;
    const Launch launch{args, {environment_token(kTokenVariable), environment_token(kStartupIdVariable)}};
    if (!instance.acquire_or_forward(launch, delivered)) {
        if (!delivered)
            std::fprintf(stderr, "%s is already running but did not answer\n", identity.product.c_str());
        return delivered ? 0 : 1;
    }

    // Docks match a window to its desktop entry by the entry's id: the Wayland app id and
    // X11's WM_CLASS are made from the program's name.
    g_set_prgname(identity.identifier.c_str());
    g_set_application_name(identity.product.c_str());
    // GTK takes no arguments of ours.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s: cannot open the display\n", identity.product.c_str());
        return 1;
    }
    // GTK's start-up makes the class of the program's name with its first letter capitalised;
    // every window (dialogs and print windows too) is to carry the id as it is.
    gdk_set_program_class(identity.identifier.c_str());
    log::debug(log::target::lib, "start-up: GTK ready");
    // GTK has taken the launch's startup id for the first window it maps; no program the shell
    // starts may take it for its own.
    g_unsetenv(kStartupIdVariable);
    gtk_window_set_default_icon_name(identity.identifier.c_str());

    GtkEngineOptions engine;
    const auto renderer = gl_renderer_name();
    engine.software_gl = renderer.empty() || software_renderer(renderer);
    log::debug(log::target::lib, "OpenGL renderer: {}{}", renderer.empty() ? std::string("none") : renderer,
        engine.software_gl ? ", pages composed without it" : "");

    GtkApp app(config, identity, std::move(callbacks), engine);
    log::debug(log::target::lib, "start-up: profile ready");
    if (!instance.listen([&app](Launch later) { app.on_second_launch(std::move(later)); }))
        log::warn(log::target::lib, "single instance: cannot listen for later launches");
    const GtkExitSignals signals([&app] { app.exit(0); });

    int status = 0;
    struct Start {
        GtkApp* app;
        int* status;
    } start{&app, &status};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* start = static_cast<Start*>(data);
            auto error = start->app->run_setup();
            // No program the shell starts may take the launch's token for its own.
            g_unsetenv(kTokenVariable);
            if (error) {
                std::fprintf(stderr, "%s\n", error->c_str());
                *start->status = 1;
                start->app->exit(1);
            }
            return G_SOURCE_REMOVE;
        },
        &start, nullptr);
    const int code = app.run_loop();
    return status ? status : code;
}

} // namespace quillmere::platform
