#pragma once
// Which of the shell's notifications a desktop server still shows, by conversation: a new
// notification of a conversation replaces its newest one, and a read conversation's
// notifications are closed.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The conversation a route names: "/inbox/5/" and "/inbox/5" are one conversation.
[[nodiscard]] std::string conversation_key(std::string_view route);

struct ShownNotification {
    std::optional<std::string> conversation; // its key, see conversation_key
    std::string link;
};

class NotificationBook {
public:
    // The server id a new notification of `conversation` replaces: the newest one of that
    // conversation still shown, or 0 (also for a notification without a conversation).
    [[nodiscard]] std::uint32_t replaces(const std::optional<std::string>& conversation) const;
    // The server shows `id`; an id it gave before now stands for this notification.
    void shown(std::uint32_t id, ShownNotification notification);
    // The server closed `id` (expired, dismissed, clicked away or asked to).
    void closed(std::uint32_t id);
    [[nodiscard]] const ShownNotification* find(std::uint32_t id) const;
    // The server handed `token` for the user's action on `id` (it does so before telling which
    // action); an id not shown, or an empty token, leaves everything as it is.
    void handed_token(std::uint32_t id, std::string token);
    // The newest token handed for `id` while it is shown.
    [[nodiscard]] std::optional<std::string> token(std::uint32_t id) const;
    // The conversation (none for a notification without one) a reply typed into `id` belongs
    // to: also when the notification was closed meanwhile (its conversation read), among the
    // latest few shown; nothing for an id that was never the shell's.
    [[nodiscard]] std::optional<std::optional<std::string>> reply_target(std::uint32_t id) const;
    // Forgets and returns the ids of `conversation` still shown, or every id without one.
    std::vector<std::uint32_t> take(const std::optional<std::string>& conversation);
    // A new server knows none of the old one's ids.
    void clear();

private:
    std::map<std::uint32_t, ShownNotification> m_shown;
    std::map<std::uint32_t, std::string> m_tokens;
    // Ids of each conversation, oldest first.
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> m_byConversation;
    // Notifications shown, oldest first; kept past their closing, a bounded few.
    std::deque<std::pair<std::uint32_t, std::optional<std::string>>> m_replyable;
};

} // namespace quillmere
