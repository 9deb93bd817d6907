/*
 * Wraps C++ functions as GLib callbacks, for a pool thread, another thread's main context or a
 * delay. Each function is copied to the heap and handed over with delete_work, so GLib frees it
 * whether it ran or its source was destroyed first.
 */
#include "gtk/glib_tasks.h"

#include "gtk/glib_ptr.h"

namespace quillmere::platform {
namespace {

using Work = std::function<void()>;

void delete_work(gpointer data)
{
    delete static_cast<Work*>(data);
}

gboolean run_once(gpointer data)
{
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

} // namespace

void run_in_background(std::function<void()> work)
{
    const GOwned<GTask> task(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_set_task_data(task.get(), new Work(std::move(work)), delete_work);
    g_task_run_in_thread(task.get(), [](GTask* self, gpointer, gpointer data, GCancellable*) {
        (*static_cast<Work*>(data))();
        g_task_return_boolean(self, TRUE);
    });
}

void post_to(GMainContext* context, std::function<void()> task)
{
    // An idle source rather than g_main_context_invoke, which would run at once on the owner's thread.
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where a busy loop could hold the task back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, new Work(std::move(task)), delete_work);
    g_source_attach(source, context);
    g_source_unref(source);
}

guint run_later(int delay_ms, std::function<void()> task)
{
    // A negative delay counts as 0: cast directly, -1 would become 4294967295 ms.
    GSource* source = g_timeout_source_new(static_cast<guint>(delay_ms > 0 ? delay_ms : 0));
    g_source_set_callback(source, run_once, new Work(std::move(task)), delete_work);
    const auto id = g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
    return id;
}

void cancel_later(guint id)
{
    // Looks in the context run_later attached to, which g_source_remove would not do on a thread
    // with its own; an id that has already fired finds nothing.
    if (GSource* source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), id))
        g_source_destroy(source);
}

} // namespace quillmere::platform
