/*
 * Answers each post with an error and each recheck with on_status, both through run_later.
 */
#include "gtk/gtk_stubs.h"

#include "gtk/glib_tasks.h"

namespace quillmere::platform {

void QuietNotifier::post(const DesktopNotification&, PostResult done)
{
    run_later(0, [done = std::move(done)] { done(Posted{"no notification service in this build", false}); });
}

void QuietNotifier::recheck()
{
    // on_status is read when the task runs, not now.
    run_later(0, [this] {
        if (on_status)
            on_status();
    });
}

} // namespace quillmere::platform
