/*
 * Presents the stored notification permission to the main window's page by running a script in it.
 * announce_permission reads the value from the app state, Unknown when there is no state;
 * permission_text turns it into a word, and permission_announcement wraps that in the JavaScript
 * the window evaluates.
 */
#include "permission.h"

#include "platform/app.h"
#include "state.h"
#include "text.h"
#include "window.h"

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

std::string permission_announcement(NotificationPermission permission)
{
    // The object is updated before the event goes out, so a listener that reads it sees the new
    // value; a page without the object still gets the event.
    return "(function(p){ var d = window.__QUILLMERE_DESKTOP; if (d) d.notificationPermission = p; "
           "window.dispatchEvent(new CustomEvent('quillmere:notification-permission', { detail: { permission: p } "
           "})); })(" +
           json_string(permission_text(permission)) + ");";
}

NotificationPermission notification_permission(platform::App& app)
{
    const auto* state = app.state();
    return state ? state->notification_permission.get() : NotificationPermission::Unknown;
}

void enable_notifications(platform::App&) {}

void announce_permission(platform::App& app)
{
    if (auto* window = app.window(kMainLabel))
        window->eval(permission_announcement(notification_permission(app)));
}

} // namespace quillmere
