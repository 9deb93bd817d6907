#pragma once
// Replies typed into a notification's reply field: handed to the dashboard as the window
// event "quillmere:notification-reply" once a dashboard document with its router is there,
// and kept in an owner-only file until then, so that neither a page without the router (a
// sign-in page, a document still starting) nor Quit or an update's restart loses one. Reply
// text is the agent's message to a customer: it never reaches the log or the trace.

#include "ports/timings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace platform {
class App;
}

// Where waiting replies are kept between runs, in the data folder.
inline constexpr std::string_view kRepliesFile = "notification-replies.json";

struct NotificationReply {
    // The route of the notification's conversation; none for one without a route.
    std::optional<std::string> url;
    std::string text;
    bool operator==(const NotificationReply&) const = default;
};

// One handing-over to the page: these replies, oldest first.
struct ReplyHandover {
    std::uint64_t id = 0;
    std::vector<NotificationReply> replies;
    // The newest reply it carries, by arrival.
    std::uint64_t through = 0;
};

// Holds replies until a dashboard document takes them; each is taken once, in order.
class ReplyQueue {
public:
    void arrive(NotificationReply reply);
    // The waiting replies, oldest first.
    [[nodiscard]] std::vector<NotificationReply> waiting() const;
    // The next handing-over: the waiting replies while a dashboard is loaded and no other runs.
    [[nodiscard]] std::optional<ReplyHandover> begin();
    // The page took the handing-over's replies (also when it answered late).
    void taken(const ReplyHandover& handover);
    // The page had no router yet: returns whether the caller is to try again later (no other
    // try is planned already).
    [[nodiscard]] bool refused(std::uint64_t id);
    // A planned try is due.
    void retry_due() { m_retryPlanned = false; }
    // How long the next try waits after `refused`: at first soon (a dashboard still starting),
    // then at a slower pace (a sign-in page that may stay for long).
    [[nodiscard]] int retry_ms(const platform::Timings& timings) const;
    // A dashboard document finished loading.
    void dashboard_ready();
    // The window left the dashboard (or began loading another document): a handing-over under
    // way has lost its document.
    void dashboard_gone();
    [[nodiscard]] bool ready() const { return m_ready; }
    // Whether handing-over `id` is still under way: its document has not gone since.
    [[nodiscard]] bool running(std::uint64_t id) const { return id != 0 && m_running == id; }

private:
    struct Kept {
        std::uint64_t serial;
        NotificationReply reply;
    };
    bool m_ready = false;
    std::vector<Kept> m_waiting;
    std::uint64_t m_serial = 0;
    // The handing-over under way (0: none).
    std::uint64_t m_running = 0;
    std::uint64_t m_handovers = 0;
    int m_refusals = 0;
    bool m_retryPlanned = false;
};

// Each reply handed over is this page event, with reply_detail.
inline constexpr const char* kReplyEvent = "quillmere:notification-reply";
// { url (null without one), text }.
[[nodiscard]] nlohmann::json reply_detail(const NotificationReply& reply);
// The script that evaluates to true once the page has its router: the dashboard sets it up
// last, with its listeners, so a document without it (a sign-in page, one still starting)
// would drop the replies.
inline constexpr const char* kRouterReadyScript
    = "(function(){ var b = window.__quillmere; return !!b && typeof b.navigate === 'function'; })()";

// The kept replies file's content and back; entries that are not replies are dropped.
[[nodiscard]] nlohmann::ordered_json replies_document(const std::vector<NotificationReply>& replies);
[[nodiscard]] std::vector<NotificationReply> replies_from_document(const nlohmann::json& document);

// A reply from a notification: delivered without showing the window.
void receive_notification_reply(platform::App& app, NotificationReply reply);
// Set-up: the replies an earlier run could not hand over wait again.
void restore_notification_replies(platform::App& app);
// The main window's document is a loaded dashboard (`ready`) or is not.
void set_dashboard_loaded(platform::App& app, bool ready);

} // namespace quillmere
