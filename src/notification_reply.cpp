#include "notification_reply.h"

#include "ports/log.h"
#include "ports/app.h"
#include "app_state.h"
#include "trace.h"
#include "ports/window.h"

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

// The route and the outcome only: the text is the agent's message.
void record(const std::optional<std::string>& url, bool delivered)
{
    log::info(log::target::commands, "notification reply for {} {}", url.value_or("-"),
        delivered ? "handed to the dashboard" : "waits for the dashboard");
    trace::trace_event(trace::kShell, "notification-reply",
        {{"url", url ? nlohmann::json(*url) : nlohmann::json(nullptr)}, {"delivered", delivered}});
}

void deliver(platform::App& app, const std::vector<NotificationReply>& replies)
{
    auto* window = app.window(kMainLabel);
    for (const auto& reply : replies) {
        if (window)
            window->eval(reply_announcement(reply));
        record(reply.url, true);
    }
}

} // namespace

std::vector<NotificationReply> ReplyQueue::arrive(NotificationReply reply)
{
    if (m_ready)
        return {std::move(reply)};
    m_waiting.push_back(std::move(reply));
    return {};
}

std::vector<NotificationReply> ReplyQueue::dashboard_ready()
{
    m_ready = true;
    return std::exchange(m_waiting, {});
}

void ReplyQueue::dashboard_gone()
{
    m_ready = false;
}

std::string reply_announcement(const NotificationReply& reply)
{
    const nlohmann::ordered_json detail{
        {"url", reply.url ? nlohmann::ordered_json(*reply.url) : nlohmann::ordered_json(nullptr)},
        {"text", reply.text}};
    return "window.dispatchEvent(new CustomEvent('quillmere:notification-reply', { detail: " +
           detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " }));";
}

void receive_notification_reply(platform::App& app, NotificationReply reply)
{
    auto* state = app.state();
    if (!state)
        return;
    const auto url = reply.url;
    const auto now = state->replies.with([&](ReplyQueue& queue) { return queue.arrive(std::move(reply)); });
    if (now.empty())
        record(url, false);
    else
        deliver(app, now);
}

void set_dashboard_loaded(platform::App& app, bool ready)
{
    auto* state = app.state();
    if (!state)
        return;
    if (!ready) {
        state->replies.with([](ReplyQueue& queue) { queue.dashboard_gone(); });
        return;
    }
    deliver(app, state->replies.with([](ReplyQueue& queue) { return queue.dashboard_ready(); }));
}

} // namespace quillmere
