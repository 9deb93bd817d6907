/*
 * Turns what the desktop's notifier reports into one stored permission and passes it on. A report
 * enters through on_notifier_status, which maps it with permission_from and swaps it into the app
 * state; a changed value is logged, traced and refreshes the tray icon, and the page is then told.
 * announce_permission reads the stored value, so storing has to come first.
 */
#include "notification_permission.h"

#include "ports/log.h"
#include "ports/app.h"
#include "app_state.h"
#include "links.h"
#include "text.h"
#include "trace.h"
#include "tray_status.h"
#include "ports/window.h"

namespace quillmere {

std::string_view permission_text(NotificationPermission permission)
{
    switch (permission) {
    case NotificationPermission::Granted:
        return "granted";
    case NotificationPermission::Default:
        return "default";
    case NotificationPermission::Denied:
        return "denied";
    case NotificationPermission::Silent:
        return "silent";
    case NotificationPermission::Unknown:
        break;
    }
    return "unknown";
}

NotificationPermission notification_permission(platform::App& app)
{
    const auto* state = app.state();
    return state ? state->notification_permission.get() : NotificationPermission::Unknown;
}

NotificationPermission permission_from(const platform::NotifierStatus& status)
{
    if (!status.known)
        return NotificationPermission::Unknown;
    // Quiet counts only while a service runs: with none running, `inhibited` is ignored and being
    // startable is enough for Granted.
    if (status.running)
        return status.inhibited ? NotificationPermission::Silent : NotificationPermission::Granted;
    return status.activatable ? NotificationPermission::Granted : NotificationPermission::Denied;
}

void enable_notifications(platform::App& app)
{
    app.notifier().recheck();
}

void on_notifier_status(platform::App& app)
{
    auto* state = app.state();
    if (!state)
        return;
    const auto permission = permission_from(app.notifier().status());
    const auto before = state->notification_permission.exchange(permission);
    if (before != permission) {
        log::info(log::target::commands, "notification permission: {}", permission_text(permission));
        trace::trace_event(trace::kShell, "notification-permission", {{"permission", permission_text(permission)}});
        refresh_tray_icon(app);
    }
    // Outside the comparison, so the page hears of every report, even one that repeats the stored
    // value.
    announce_permission(app);
}

void announce_permission(platform::App& app)
{
    dispatch_to_dashboard(app, kPermissionEvent, {{"permission", permission_text(notification_permission(app))}});
}

} // namespace quillmere
