/*
 * Tracks the notification ids on screen, by id and by conversation, plus a bounded history that
 * lets late replies find their conversation. shown enters an id and closed or take removes it from
 * the live maps, while the reply history outlives both and only clear empties it. The
 * per-conversation lists hold only ids that are also in m_shown, and closed relies on that.
 */
#include "shared/notification_book.h"

#include <algorithm>

namespace quillmere {
namespace {

// Replies come within minutes of a pop-up; a day of them is far more than any server keeps open.
constexpr std::size_t kReplyableKept = 64;

} // namespace

std::string conversation_key(std::string_view route)
{
    // Stopping at one character keeps the root route "/" from becoming empty; "/inbox/5//" becomes
    // "/inbox/5".
    while (route.size() > 1 && route.back() == '/')
        route.remove_suffix(1);
    return std::string(route);
}

std::uint32_t NotificationBook::replaces(const std::optional<std::string>& conversation) const
{
    if (!conversation)
        return 0;
    const auto it = m_byConversation.find(*conversation);
    return it == m_byConversation.end() || it->second.empty() ? 0 : it->second.back();
}

void NotificationBook::shown(std::uint32_t id, ShownNotification notification)
{
    // A reused id must leave its old conversation's list first, and the emplace below would not
    // overwrite an existing entry.
    closed(id);
    // One entry per id, so reply_target's first match is the latest; re-adding also makes it the
    // newest, dropped last.
    std::erase_if(m_replyable, [id](const auto& entry) { return entry.first == id; });
    m_replyable.emplace_back(id, notification.conversation);
    if (m_replyable.size() > kReplyableKept)
        m_replyable.pop_front();
    if (notification.conversation)
        m_byConversation[*notification.conversation].push_back(id);
    m_shown.emplace(id, std::move(notification));
}

void NotificationBook::closed(std::uint32_t id)
{
    const auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    m_tokens.erase(id);
    if (const auto& conversation = it->second.conversation) {
        const auto ids = m_byConversation.find(*conversation);
        // No end check: shown files the id under its conversation whenever it has one.
        std::erase(ids->second, id);
        if (ids->second.empty())
            m_byConversation.erase(ids);
    }
    m_shown.erase(it);
}

const ShownNotification* NotificationBook::find(std::uint32_t id) const
{
    const auto it = m_shown.find(id);
    return it == m_shown.end() ? nullptr : &it->second;
}

void NotificationBook::handed_token(std::uint32_t id, std::string token)
{
    if (m_shown.count(id) && !token.empty())
        m_tokens[id] = std::move(token);
}

std::optional<std::string> NotificationBook::token(std::uint32_t id) const
{
    const auto it = m_tokens.find(id);
    return it == m_tokens.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::optional<std::string>> NotificationBook::reply_target(std::uint32_t id) const
{
    // A match without a conversation returns a filled outer optional holding an empty one,
    // distinct from an unknown id.
    for (const auto& [replyable, conversation] : m_replyable)
        if (replyable == id)
            return conversation;
    return std::nullopt;
}

std::vector<std::uint32_t> NotificationBook::take(const std::optional<std::string>& conversation)
{
    std::vector<std::uint32_t> ids;
    if (!conversation) {
        for (const auto& [id, notification] : m_shown)
            ids.push_back(id);
        // Replies typed into them still count.
        m_shown.clear();
        m_tokens.clear();
        m_byConversation.clear();
        return ids;
    }
    const auto it = m_byConversation.find(*conversation);
    if (it == m_byConversation.end())
        return ids;
    // A copy, since closed shrinks the stored list and finally erases it.
    ids = it->second;
    for (const auto id : ids)
        closed(id);
    return ids;
}

void NotificationBook::clear()
{
    m_replyable.clear();
    m_shown.clear();
    m_tokens.clear();
    m_byConversation.clear();
}

} // namespace quillmere
