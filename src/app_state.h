#pragma once
// AppState: the shared, mutable facts of the running shell. Created once during
// set-up and owned by the application; each field has its own lock, held only
// for a copy or a short update.

#include "config.h"
#include "download.h"
#include "notification_reply.h"
#include "page_watch.h"
#include "notification_permission.h"
#include "push.h"
#include "renderer_recovery.h"
#include "start_page.h"
#include "tray_status.h"
#include "updater.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

// A value behind its own mutex; never hands out references, so no lock escapes.
template <class T> class Guarded {
public:
    explicit Guarded(T value = {}) : m_value(std::move(value)) { }

    [[nodiscard]] T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Runs `f` on the value with the lock held; for an update that must stay in step
    // with an outside operation.
    template <class F> decltype(auto) with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }
    // Replaces the value and returns the old one.
    T exchange(T value)
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_value, value);
        return value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

// The latest wake-up (sleep, network) and whether a wait for the home already runs for it.
struct WakeState {
    std::uint64_t serial = 0;
    std::uint64_t awaiting = 0;
};

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

struct AppState {
    explicit AppState(Flavour flavour) : config(std::move(flavour)) { }

    const Flavour config;
    // The administrator's file that turned update checks off; empty while they are on. Set
    // before the state is shared, never changed.
    std::string updates_turned_off_by;
    Guarded<double> zoom{1.0};
    // At most one navigation waiting for the first dashboard load.
    Guarded<std::optional<std::string>> pending_script;
    // The main window's document is a dashboard page that has finished loading: set by its load,
    // cleared as soon as another document replaces it.
    std::atomic<bool> page_ready{false};
    // Set once on the first finished dashboard load, never cleared.
    std::atomic<bool> dashboard_shown{false};
    // Set once the main window has received its first dashboard document, never cleared.
    std::atomic<bool> dashboard_answered{false};
    // Set once the start page has taken over the main window's wait, never cleared.
    std::atomic<bool> start_page_shown{false};
    // What the start page says and how long it waits, as the shell last showed it.
    Guarded<StartPageNotice> start_page_notice;
    // The user cancelled a proxy's login for the page: the start page says so until a login is given.
    std::atomic<bool> proxy_refused{false};
    // The dashboard's document was refused until a proxy's login is found or given: its failed
    // load is no news, the answer loads it again or brings the start page.
    std::atomic<bool> proxy_login_waits{false};
    // The user's own reloads: after one, a proxy whose login was cancelled may ask again.
    std::atomic<std::uint64_t> user_reloads{0};
    Guarded<NotificationPermission> notification_permission{NotificationPermission::Unknown};
    // Notification replies waiting for a loaded dashboard.
    Guarded<ReplyQueue> replies;
    Guarded<std::uint32_t> badge_count{0};
    // Set once when the spelling check is first switched on, never cleared.
    std::atomic<bool> spelling_started{false};
    Guarded<std::optional<BadgeSplit>> badge_split;
    // The tray's notification notice: absent until the tray is built.
    Guarded<std::optional<NoticeEntry>> notice_entry;
    Guarded<PushState> push_state{PushUnavailable{}};
    // Each download's URL → the path chosen when it started.
    Guarded<std::map<std::string, std::string>> downloads;
    Guarded<RunningDownloads> running_downloads;
    // Tells the current print window's delayed print from an earlier window's.
    std::atomic<std::uint64_t> print_serial{0};
    // False from the main window's renderer ending until a new document has come.
    std::atomic<bool> page_alive{true};
    // The shell itself ended the renderer (a page stuck in a script).
    std::atomic<bool> renderer_end_requested{false};
    Guarded<RendererLosses> renderer_losses;
    // The HTTP error status of the main window's current top-frame load, until it has finished.
    Guarded<std::optional<int>> http_error;
    // The refused certificate of the main window's current top-frame load, until it has finished.
    Guarded<std::optional<StartPageNotice>> certificate_error;
    // Per server (host:port), the engine's requests waiting for the open client certificate question.
    Guarded<std::map<std::string, std::vector<std::function<void(std::optional<std::string>)>>>>
        client_certificate_waiters;
    Guarded<PageWatch> page_watch;
    Guarded<WakeState> wake;
    // The update check under way; none between checks.
    Guarded<std::shared_ptr<UpdateRun>> update_run;
};

} // namespace quillmere
