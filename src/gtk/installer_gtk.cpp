#include "gtk/installer_gtk.h"

#include "gtk/glib_tasks.h"
#include "shared/installer_posix.h"

#include <glib.h>

#include <memory>

namespace quillmere::platform {

std::unique_ptr<Installer> make_gtk_installer(
    std::string program, std::vector<std::string> restart_args, std::function<void()> quit)
{
    // The completion goes to the context the installer was made on: the UI thread's.
    std::shared_ptr<GMainContext> home(g_main_context_ref_thread_default(), g_main_context_unref);
    return make_posix_installer(std::move(program), std::move(restart_args),
        {.in_background = run_in_background,
            .on_ui = [home](std::function<void()> task) { post_to(home.get(), std::move(task)); },
            .quit = std::move(quit)});
}

} // namespace quillmere::platform
