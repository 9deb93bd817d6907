#pragma once
// Replies typed into a notification's reply field: handed to the dashboard as the window
// event "quillmere:notification-reply", at once while the dashboard is loaded, otherwise
// once it is. Reply text is the agent's message to a customer: it never reaches the log or
// the trace.

#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

struct NotificationReply {
    // The route of the notification's conversation; none for one without a route.
    std::optional<std::string> url;
    std::string text;
    bool operator==(const NotificationReply&) const = default;
};

// Holds replies while no dashboard is loaded to take them; each is handed out once.
class ReplyQueue {
public:
    // The replies to deliver now: this one while a dashboard is loaded, none otherwise.
    [[nodiscard]] std::vector<NotificationReply> arrive(NotificationReply reply);
    // A dashboard finished loading: the replies that waited for it.
    [[nodiscard]] std::vector<NotificationReply> dashboard_ready();
    // The window left the dashboard (or began loading another document).
    void dashboard_gone();
    [[nodiscard]] bool ready() const { return m_ready; }

private:
    bool m_ready = false;
    std::vector<NotificationReply> m_waiting;
};

// Dispatches "quillmere:notification-reply" with detail { url, text }.
[[nodiscard]] std::string reply_announcement(const NotificationReply& reply);

// A reply from a notification: delivered without showing the window.
void receive_notification_reply(platform::App& app, NotificationReply reply);
// The main window's document is a loaded dashboard (`ready`) or is not.
void set_dashboard_loaded(platform::App& app, bool ready);

} // namespace quillmere
