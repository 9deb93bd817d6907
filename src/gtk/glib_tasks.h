#pragma once
// C++ work on GLib's threads: run off the UI thread in GIO's pool, or posted to a main context.

#include <glib.h>

#include <functional>

namespace quillmere::platform {

// Runs `work` on a thread of GIO's pool (g_task_run_in_thread).
void run_in_background(std::function<void()> work);

// Runs `task` on the thread that runs `context` (nullptr: the global default one), from any
// thread; always later, never inside this call.
void post_to(GMainContext* context, std::function<void()> task);

// Runs `task` once, `delay_ms` from now, on the calling thread's thread-default main context;
// the id, for cancel_later on the same thread.
guint run_later(int delay_ms, std::function<void()> task);
void cancel_later(guint id);

} // namespace quillmere::platform
