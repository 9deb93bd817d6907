#pragma once
// Desktop notifications: whether the page's `notify` needs one at all, the texts and
// the link a click opens, the chime, the fallback, and the test notification.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr size_t kTitleLimit = 80;
inline constexpr size_t kBodyLimit = 240;
inline constexpr size_t kNotificationRouteLimit = 300;
// The menus' "Hide Message Text in Notifications" and its key in settings.json.
inline constexpr std::string_view kHideTextId = "hide_message_text";
inline constexpr std::string_view kHideTextKey = "hideMessageText";

// At most `limit` characters (Unicode scalar values); a longer text keeps its first
// `limit` characters and gains "…".
[[nodiscard]] std::string truncate_with_ellipsis(std::string_view text, size_t limit);

// A route a notification may open: a route of at most 300 bytes.
[[nodiscard]] bool is_notification_route(std::string_view url);

// scheme + "://" + the route without its leading "/"s, or scheme + "://open".
[[nodiscard]] std::string launch_link(std::string_view scheme, const std::optional<std::string>& route);

// Whether the page's notification pops up: never while the desktop asks for quiet, and not
// while the user looks at the window unless forced.
enum class NotifyDecision { Show, UserLooking, DoNotDisturb };
[[nodiscard]] NotifyDecision notify_decision(bool focused, bool visible, bool force, bool do_not_disturb);

struct NotificationTexts {
    std::string title;
    std::string body;
    bool operator==(const NotificationTexts&) const = default;
};
// What a message notification says: with the text hidden, the product name and "New
// message" in the user's language ("de" or "en") instead of the customer and the message.
[[nodiscard]] NotificationTexts message_texts(
    std::string title, std::string body, bool hide_text, std::string_view product, std::string_view language);

// "Hide Message Text in Notifications", remembered in settings.json; off when unreadable.
[[nodiscard]] bool message_text_hidden(platform::App& app);
// Switches it over; every mark of it then shows what is stored.
void toggle_message_text_hidden(platform::App& app);

struct NotifyRequest {
    std::string title;
    std::string body;
    bool force = false;
    bool sound = false;
    std::optional<std::string> url;
    // Offer a reply field where the desktop can take a reply.
    bool reply = false;
};

// The label of a notification's reply field in the user's language ("de" or "en").
[[nodiscard]] std::string reply_label(std::string_view language);

using ShownCallback = std::function<void(bool shown)>;

// Shows a notification (chime when `sound`), falling back to the tray's message;
// `done` learns whether either was shown. Nothing pops up or sounds while the desktop
// asks for quiet. A notification with a route replaces its conversation's last one; the
// chime is not played again for one that only changed in place on screen.
void show_notification(platform::App& app, std::string title, std::string body, bool sound,
    std::optional<std::string> sound_name, std::optional<std::string> route, ShownCallback done,
    std::optional<std::string> reply_field = std::nullopt);

// The conversation of `route` is being read: its notifications are closed. Every one of
// the shell's without a route.
void withdraw_notifications(platform::App& app, const std::optional<std::string>& route);

// The page's `notify`: nothing while the user looks at the window, unless forced.
void notify(platform::App& app, const NotifyRequest& request, ShownCallback done);

// "--test-notification": a fixed notification two seconds later, with "--sound-name="
// and "--open=" taken from anywhere in `args`.
void start_test_notification(platform::App& app, const std::vector<std::string>& args);

} // namespace quillmere
