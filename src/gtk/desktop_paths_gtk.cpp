/*
 * Answers small platform questions with GLib and the kernel: where the program keeps its data and
 * settings, which file is running, how to hand a URL to the desktop, and when to stop. The path
 * functions keep no state; GtkExitSignals holds GLib signal sources for as long as it lives.
 */
#include "gtk/desktop_paths_gtk.h"

#include "gtk/glib_ptr.h"
#include "shared/program_file.h"

#include <glib-unix.h>

#include <climits>
#include <cstdlib>
#include <csignal>
#include <memory>

namespace quillmere::platform {
namespace {

std::string canonical(const char* path)
{
    if (!path || !*path)
        return {};
    // realpath follows links and allocates its result with malloc, hence free as the deleter; a
    // path that does not resolve gives an empty string, as a null one does.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

} // namespace

std::string gtk_app_data_dir(const std::string& identifier)
{
    return std::string(g_get_user_data_dir()) + "/" + identifier;
}

std::string gtk_app_config_dir(const std::string& identifier)
{
    return std::string(g_get_user_config_dir()) + "/" + identifier;
}

// The GTK build has no QCoreApplication to name its executable: the kernel does.
std::string running_program_file()
{
    return choose_program_file(
        canonical("/proc/self/exe"), canonical(g_getenv("APPIMAGE")), canonical(g_getenv("APPDIR")));
}

std::optional<std::string> gtk_open_with_default_handler(const std::string& url)
{
    // xdg-open takes its first argument as an option when it starts with "-" and has no "--".
    if (url.empty() || url.front() == '-')
        return "refusing to open " + url;
    // Argument vector, no shell: the URL can never become a command.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* failure = nullptr;
    // Returns once the child is launched, so nullopt means that xdg-open started, not that the URL
    // opened.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr, nullptr,
            &failure)) {
        const GOwnedError error(failure);
        return "cannot start xdg-open";
    }
    return std::nullopt;
}

GtkExitSignals::GtkExitSignals(std::function<void()> on_stop) : m_on_stop(std::move(on_stop))
{
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (std::size_t i = 0; i < std::size(signals); ++i)
        m_sources[i] = g_unix_signal_add(
            signals[i],
            [](gpointer data) -> gboolean {
                static_cast<GtkExitSignals*>(data)->m_on_stop();
                // Keeps the source: a second signal calls on_stop again, and the destructor still
                // has a valid id to remove.
                return G_SOURCE_CONTINUE;
            },
            this);
}

GtkExitSignals::~GtkExitSignals()
{
    for (const auto source : m_sources)
        if (source != 0)
            g_source_remove(source);
}

} // namespace quillmere::platform
