#include "shared/notification_flow.h"

#include "shared/notification_markup.h"

#include <algorithm>

namespace quillmere {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

using platform::NotifierStatus;
using platform::Posted;

NotificationFlow::NotificationFlow(std::string app_name, std::string identifier, platform::NotifierHandlers handlers)
    : m_appName(std::move(app_name)), m_identifier(std::move(identifier)), m_handlers(std::move(handlers))
{
}

void NotificationFlow::start(NotificationBus bus)
{
    m_bus = std::move(bus);
    learn(false);
}

void NotificationFlow::owner_changed()
{
    // Another server took over (or the last one left): its capabilities and ids are its own.
    m_capabilities.reset();
    m_book.clear();
    learn(false);
}

void NotificationFlow::learn(bool report)
{
    m_learning = {m_learning.serial + 1, report, std::nullopt, std::nullopt};
    m_bus.ask_running(m_learning.serial);
    m_bus.ask_activatable(m_learning.serial);
}

void NotificationFlow::running(unsigned serial, bool running)
{
    if (serial != m_learning.serial)
        return;
    m_learning.running = running;
    settle();
}

void NotificationFlow::activatable(unsigned serial, bool activatable)
{
    if (serial != m_learning.serial)
        return;
    m_learning.activatable = activatable;
    settle();
}

void NotificationFlow::settle()
{
    if (!m_learning.running || !m_learning.activatable)
        return;
    if (!*m_learning.running) {
        set_status({true, false, *m_learning.activatable, false}, m_learning.report);
        return;
    }
    // A server without the property (most have none) never asks for quiet.
    m_bus.ask_inhibited(m_learning.serial);
}

void NotificationFlow::inhibited(unsigned serial, bool inhibited)
{
    if (serial != m_learning.serial || !m_learning.running || !m_learning.activatable)
        return;
    set_status({true, *m_learning.running, *m_learning.activatable, inhibited}, m_learning.report);
}

void NotificationFlow::set_status(NotifierStatus status, bool report)
{
    const bool changed = status != m_status;
    m_status = status;
    if ((changed || report) && m_handlers.on_status)
        m_handlers.on_status();
}

NotifierStatus NotificationFlow::status() const
{
    return m_status;
}

void NotificationFlow::recheck()
{
    learn(true);
}

void NotificationFlow::inhibited_changed(bool inhibited)
{
    auto status = m_status;
    status.inhibited = inhibited;
    set_status(status, false);
}

void NotificationFlow::inhibited_invalidated()
{
    learn(false);
}

void NotificationFlow::post(const platform::DesktopNotification& notification, platform::PostResult done)
{
    Post post{notification, {std::move(done)}};
    if (m_capabilities) {
        submit(std::move(post));
        return;
    }
    m_awaitingCapabilities.push_back(std::move(post));
    if (m_awaitingCapabilities.size() == 1)
        m_bus.ask_capabilities();
}

void NotificationFlow::capabilities(std::vector<std::string> capabilities)
{
    // Without an answer the body goes as plain text and no reply is offered; Notify reports the
    // real failure.
    m_capabilities = std::move(capabilities);
    for (auto& waiting : std::exchange(m_awaitingCapabilities, {}))
        submit(std::move(waiting));
}

void NotificationFlow::submit(Post post)
{
    if (!post.notification.conversation) {
        send(std::move(post));
        return;
    }
    const auto key = conversation_key(*post.notification.conversation);
    const auto flying = m_inFlight.find(key);
    if (flying == m_inFlight.end()) {
        m_inFlight.emplace(key, InFlight{});
        send(std::move(post));
        return;
    }
    auto& next = flying->second.next;
    if (!next) {
        next = std::move(post);
        return;
    }
    // Only the newest text is shown; every caller hears how it went.
    next->notification = std::move(post.notification);
    for (auto& done : post.done)
        next->done.push_back(std::move(done));
}

void NotificationFlow::send(Post post)
{
    const auto& notification = post.notification;
    const auto capabilities = m_capabilities.value_or(std::vector<std::string>{});
    std::optional<std::string> conversation;
    if (notification.conversation)
        conversation = conversation_key(*notification.conversation);

    NotifyCall call;
    call.app_name = m_appName;
    call.replaces = m_book.replaces(conversation);
    call.app_icon = m_identifier;
    call.summary = notification_text(notification.title, false);
    call.body = notification_text(notification.body, contains(capabilities, "body-markup"));
    call.actions = {"default", "Open"};
    if (notification.reply_label && contains(capabilities, "inline-reply")) {
        call.actions.emplace_back("inline-reply");
        call.actions.push_back(*notification.reply_label);
    }
    call.hints.emplace_back("desktop-entry", m_identifier);
    // The shell plays its own chime.
    call.hints.emplace_back("suppress-sound", true);

    const auto ticket = ++m_nextTicket;
    m_unanswered.emplace(
        ticket, Unanswered{call.replaces, {conversation, notification.launch_link}, std::move(post.done)});
    m_bus.notify(call, ticket);
}

void NotificationFlow::notified(std::uint64_t ticket, std::optional<std::uint32_t> id, const std::string& error)
{
    auto node = m_unanswered.extract(ticket);
    if (!node)
        return;
    const auto& [replaces, shown, done] = node.mapped();
    Posted posted;
    if (!id) {
        posted.error = error;
    } else {
        const auto flying = shown.conversation ? m_inFlight.find(*shown.conversation) : m_inFlight.end();
        if (flying != m_inFlight.end() && flying->second.withdrawn) {
            // Read while the server was still answering: it goes at once.
            m_bus.close(*id);
            posted.in_place = true;
        } else {
            // Still in the book, the replaced notification was on screen when this one took
            // its place; a closed one's id only names a new pop-up.
            posted.in_place = replaces != 0 && m_book.find(replaces) != nullptr;
            m_book.shown(*id, shown);
        }
        const auto early = std::find_if(
            m_earlyReplies.begin(), m_earlyReplies.end(), [&](const auto& entry) { return entry.first == *id; });
        if (early != m_earlyReplies.end()) {
            const auto text = early->second;
            m_earlyReplies.erase(early);
            hand_reply(shown.conversation, text);
        }
    }
    if (m_unanswered.empty())
        m_earlyReplies.clear();
    for (const auto& caller : done)
        caller(posted);
    answered(shown.conversation);
}

void NotificationFlow::answered(const std::optional<std::string>& conversation)
{
    if (!conversation)
        return;
    const auto flying = m_inFlight.find(*conversation);
    if (flying == m_inFlight.end())
        return;
    auto next = std::move(flying->second.next);
    m_inFlight.erase(flying);
    if (next)
        submit(std::move(*next));
}

void NotificationFlow::withdraw(const std::optional<std::string>& conversation)
{
    std::optional<std::string> key;
    if (conversation)
        key = conversation_key(*conversation);
    for (auto& [flying_key, flying] : m_inFlight) {
        if (key && flying_key != *key)
            continue;
        flying.withdrawn = true;
        // A read conversation's waiting text is not shown any more: no pop-up, no chime.
        if (auto next = std::exchange(flying.next, std::nullopt))
            for (const auto& caller : next->done)
                caller(Posted{std::nullopt, true});
    }
    for (const auto id : m_book.take(key))
        m_bus.close(id);
}

void NotificationFlow::activation_token(std::uint32_t id, const std::string& token)
{
    m_book.handed_token(id, token);
}

void NotificationFlow::action_invoked(std::uint32_t id, const std::string& action)
{
    const auto* shown = m_book.find(id);
    if (!shown || action != "default")
        return;
    const auto link = shown->link;
    const auto conversation = shown->conversation;
    const auto token = m_book.token(id);
    // The conversation is being opened: its other notifications are read too. The clicked one
    // goes with them, for a server that keeps clicked notifications.
    if (conversation)
        withdraw(conversation);
    else
        m_book.closed(id);
    if (m_handlers.on_click)
        m_handlers.on_click(link, token);
}

void NotificationFlow::replied(std::uint32_t id, const std::string& text)
{
    // Also for a notification closed meanwhile: the agent typed the reply into it.
    if (const auto conversation = m_book.reply_target(id)) {
        hand_reply(*conversation, text);
        return;
    }
    // Its Notify answer is still on its way; a few such replies are plenty.
    constexpr std::size_t kEarlyRepliesKept = 16;
    if (!m_unanswered.empty() && m_earlyReplies.size() < kEarlyRepliesKept)
        m_earlyReplies.emplace_back(id, text);
}

void NotificationFlow::hand_reply(const std::optional<std::string>& conversation, const std::string& text)
{
    if (m_handlers.on_reply)
        m_handlers.on_reply(conversation, text);
}

void NotificationFlow::closed(std::uint32_t id)
{
    m_book.closed(id);
}

} // namespace quillmere
