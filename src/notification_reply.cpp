/*
 * Queues replies to notifications and hands them to the dashboard in order of arrival, with a copy
 * on disk while they wait. receive_notification_reply queues, saves, then calls hand_over, which
 * asks the page whether its router is there; yes takes the replies off the queue and dispatches
 * them, no leads to a retry. The queue in the app state permits one handing-over at a time, known
 * by its id. Restored replies have to be queued before new ones arrive, since each save writes
 * only what is queued.
 */
#include "notification_reply.h"

#include "app_state.h"
#include "links.h"
#include "ports/app.h"
#include "ports/log.h"
#include "ports/window.h"
#include "trace.h"

#include <algorithm>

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

// Keeps the waiting replies on disk, or removes the file once none waits.
void keep(platform::App& app, const std::vector<NotificationReply>& waiting)
{
    auto* files = app.private_files();
    if (!files) {
        if (!waiting.empty())
            log::warn(log::target::commands, "notification replies kept in memory only: no data folder");
        return;
    }
    const auto error
        = waiting.empty() ? files->remove(kRepliesFile) : files->write(kRepliesFile, replies_document(waiting));
    if (error)
        log::warn(
            log::target::commands, "cannot keep the waiting notification replies in {}: {}", kRepliesFile, *error);
}

void hand_over(platform::App& app);

void plan_retry(platform::App& app, int wait_ms)
{
    app.run_after(wait_ms, [&app] {
        // Cleared before the try: while the flag stands, refused plans nothing, so another refusal
        // would end the retries.
        if (auto* state = app.state())
            state->replies.with([](ReplyQueue& queue) { queue.retry_due(); });
        hand_over(app);
    });
}

// Hands the waiting replies to the dashboard's router, if a dashboard is loaded.
void hand_over(platform::App& app)
{
    auto* state = app.state();
    auto* window = app.window(kMainLabel);
    if (!state || !window)
        return;
    const auto handover = state->replies.with([](ReplyQueue& queue) { return queue.begin(); });
    if (!handover)
        return;
    // The answer comes in a callback, so the handing-over is copied into it; its id tells later
    // whether this try still counts.
    evaluate_in_dashboard(app, kRouterReadyScript, [&app, handover = *handover](bool ready) {
        auto* state = app.state();
        if (!state)
            return;
        if (!ready) {
            const auto [again, wait_ms] = state->replies.with([&](ReplyQueue& queue) {
                const bool again = queue.refused(handover.id);
                return std::pair{again, queue.retry_ms(app.config().timings)};
            });
            if (again) {
                log::debug(
                    log::target::commands, "notification replies wait for the dashboard's router ({} ms)", wait_ms);
                plan_retry(app, wait_ms);
            }
            return;
        }
        // A document that went since it answered takes nothing: the replies wait for the next one.
        const auto waiting
            = state->replies.with([&](ReplyQueue& queue) -> std::optional<std::vector<NotificationReply>> {
                  if (!queue.running(handover.id))
                      return std::nullopt;
                  // Off the queue before dispatching and saving, so `waiting` holds just what came
                  // in since begin.
                  queue.taken(handover);
                  return queue.waiting();
              });
        if (!waiting)
            return;
        for (const auto& reply : handover.replies)
            dispatch_to_dashboard(app, kReplyEvent, reply_detail(reply));
        keep(app, *waiting);
        for (const auto& reply : handover.replies)
            record(reply.url, true);
        // Replies that came meanwhile.
        hand_over(app);
    });
}

} // namespace

void ReplyQueue::arrive(NotificationReply reply)
{
    m_waiting.push_back({++m_serial, std::move(reply)});
}

std::vector<NotificationReply> ReplyQueue::waiting() const
{
    std::vector<NotificationReply> out;
    out.reserve(m_waiting.size());
    for (const auto& kept : m_waiting)
        out.push_back(kept.reply);
    return out;
}

std::optional<ReplyHandover> ReplyQueue::begin()
{
    if (!m_ready || m_running || m_waiting.empty())
        return std::nullopt;
    // Counting up first makes the ids start at 1, which leaves 0 to mean that none runs.
    m_running = ++m_handovers;
    return ReplyHandover{m_running, waiting(), m_waiting.back().serial};
}

void ReplyQueue::taken(const ReplyHandover& handover)
{
    // Removes by serial instead of clearing: if 1 to 3 were handed over and 4 came meanwhile,
    // `through` is 3 and 4 stays.
    std::erase_if(m_waiting, [&](const Kept& kept) { return kept.serial <= handover.through; });
    if (m_running == handover.id)
        m_running = 0;
    m_refusals = 0;
}

bool ReplyQueue::refused(std::uint64_t id)
{
    // An answer for a handing-over that dashboard_gone has ended, or that a newer one has
    // followed, is ignored and not counted as a refusal.
    if (m_running != id)
        return false;
    m_running = 0;
    ++m_refusals;
    // One timer is enough; this refusal still counts towards the wait of the next one planned.
    if (m_retryPlanned)
        return false;
    m_retryPlanned = true;
    return true;
}

int ReplyQueue::retry_ms(const platform::Timings& timings) const
{
    int wait = timings.reply_first_retry_ms;
    // Doubles once per refusal after the first: with 1000 ms first and 5000 ms longest, refusals 1
    // to 4 give 1000, 2000, 4000 and 8000, the last cut to 5000. Stopping at the longest wait also
    // keeps `wait` from growing with every further refusal.
    for (int i = 1; i < m_refusals && wait < timings.reply_longest_retry_ms; ++i)
        wait *= 2;
    return std::min(wait, timings.reply_longest_retry_ms);
}

void ReplyQueue::dashboard_ready()
{
    m_ready = true;
    m_refusals = 0;
}

void ReplyQueue::dashboard_gone()
{
    m_ready = false;
    // Ending the run here makes a late answer from the old document fail the id check. A planned
    // retry stays marked, since its timer is still pending.
    m_running = 0;
}

nlohmann::json reply_detail(const NotificationReply& reply)
{
    return {{"url", reply.url ? nlohmann::json(*reply.url) : nlohmann::json(nullptr)}, {"text", reply.text}};
}

nlohmann::ordered_json replies_document(const std::vector<NotificationReply>& replies)
{
    auto document = nlohmann::ordered_json::array();
    for (const auto& reply : replies)
        document.push_back({{"url", reply.url ? nlohmann::ordered_json(*reply.url) : nlohmann::ordered_json(nullptr)},
            {"text", reply.text}});
    return document;
}

std::vector<NotificationReply> replies_from_document(const nlohmann::json& document)
{
    std::vector<NotificationReply> replies;
    if (!document.is_array())
        return replies;
    for (const auto& entry : document) {
        if (!entry.is_object() || !entry.contains("text") || !entry["text"].is_string())
            continue;
        const auto url = entry.find("url");
        // A missing or null `url` is a reply without a route; one that is neither null nor a
        // string drops the entry.
        if (url != entry.end() && !url->is_null() && !url->is_string())
            continue;
        replies.push_back(
            {url != entry.end() && url->is_string() ? std::optional(url->get<std::string>()) : std::nullopt,
                entry["text"].get<std::string>()});
    }
    return replies;
}

void receive_notification_reply(platform::App& app, NotificationReply reply)
{
    auto* state = app.state();
    if (!state)
        return;
    // Copied because the reply is moved into the queue before the log needs its route.
    const auto url = reply.url;
    const auto [waiting, ready] = state->replies.with([&](ReplyQueue& queue) {
        queue.arrive(std::move(reply));
        return std::pair{queue.waiting(), queue.ready()};
    });
    // On disk first: a reply handed over is removed again, one that waits survives a Quit.
    keep(app, waiting);
    if (!ready)
        record(url, false);
    hand_over(app);
}

void restore_notification_replies(platform::App& app)
{
    auto* state = app.state();
    auto* files = app.private_files();
    if (!state || !files)
        return;
    const auto document = files->read(kRepliesFile);
    if (!document)
        return;
    const auto replies = replies_from_document(*document);
    log::info(log::target::commands, "notification replies kept from the last run: {}", replies.size());
    // Only queued here: the replies wait for a later hand_over, such as the one from
    // set_dashboard_loaded.
    state->replies.with([&](ReplyQueue& queue) {
        for (const auto& reply : replies)
            queue.arrive(reply);
    });
}

void set_dashboard_loaded(platform::App& app, bool ready)
{
    auto* state = app.state();
    if (!state)
        return;
    state->replies.with([ready](ReplyQueue& queue) { ready ? queue.dashboard_ready() : queue.dashboard_gone(); });
    // Loading is what starts the delivery of replies that came while no dashboard was there.
    if (ready)
        hand_over(app);
}

} // namespace quillmere
