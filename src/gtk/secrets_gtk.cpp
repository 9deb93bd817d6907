/*
 * Gives the libsecret store a place to run its work: posted tasks go to the GLib main context of
 * the thread that made the store, delayed ones through `run_later`, and neither kind does anything
 * once the home is closed.
 */
#include "gtk/secrets_gtk.h"

#include "gtk/glib_tasks.h"
#include "shared/secret_service.h"

#include <atomic>

namespace quillmere::platform {
namespace {

// The calling thread's main context; once closed, what is still queued for it finds it closed
// and does nothing.
class GlibSecretHome final : public SecretHome, public std::enable_shared_from_this<GlibSecretHome> {
public:
    GlibSecretHome() : m_context(g_main_context_ref_thread_default()) { }
    ~GlibSecretHome() override { g_main_context_unref(m_context); }
    GlibSecretHome(const GlibSecretHome&) = delete;
    GlibSecretHome& operator=(const GlibSecretHome&) = delete;

    void post(std::function<void()> task) override
    {
        if (!m_open)
            return;
        // Holding `self` keeps the home and its context reference alive until the task has run;
        // `m_open` is checked again there, as the home may close in between.
        post_to(m_context, [self = shared_from_this(), task = std::move(task)] {
            if (self->m_open)
                task();
        });
    }

    // Accepts a task even when closed; the check comes when the delay is over.
    void after(int delay_ms, std::function<void()> task) override
    {
        run_later(delay_ms, [self = shared_from_this(), task = std::move(task)] {
            if (self->m_open)
                task();
        });
    }

    void close() override { m_open = false; }

private:
    GMainContext* m_context;
    std::atomic<bool> m_open{true};
};

} // namespace

std::unique_ptr<SecretStore> make_gtk_secret_store(std::string identifier, int time_limit_ms)
{
    // shared_from_this needs a shared_ptr that owns the home, hence make_shared.
    return make_libsecret_store(std::move(identifier), time_limit_ms, std::make_shared<GlibSecretHome>());
}

} // namespace quillmere::platform
