#pragma once
// AppState: the shared, mutable facts of the running shell, the ones several modules
// use. Created once during set-up and owned by the application; each field has its own
// lock, held only for a copy or a short update. A module's own facts live in its own
// record (module_state.h).

#include "config.h"
#include "guarded.h"
#include "module_state.h"
#include "notification_reply.h"
#include "notification_permission.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace quillmere {

struct AppState {
    explicit AppState(Flavour flavour) : config(std::move(flavour)) { }

    const Flavour config;
    // The main window's document is a dashboard page that has finished loading: set by its load,
    // cleared as soon as another document replaces it.
    std::atomic<bool> page_ready{false};
    // Set once the main window has received its first dashboard document, never cleared.
    std::atomic<bool> dashboard_answered{false};
    // Set once the start page has taken over the main window's wait, never cleared.
    std::atomic<bool> start_page_shown{false};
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
    // False from the main window's renderer ending until a new document has come.
    std::atomic<bool> page_alive{true};
    // What only one module uses, each in that module's own record.
    ModuleStates modules;
};

} // namespace quillmere
