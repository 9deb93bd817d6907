#pragma once
// A notifier on the desktop's notification server (org.freedesktop.Notifications) apart from
// the D-Bus library that carries it: which posts wait for the server's capabilities or for the
// id they replace, what a burst of one conversation shows, which notification a click or a
// reply belongs to, and what the server's status is. Each adapter's bus code asks what the
// flow asks through NotificationBus and hands the answers and the server's signals back.

#include "ports/notifier.h"
#include "shared/notification_book.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere {

// The arguments of one Notify call; its timeout is the server's default (-1).
struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::vector<std::pair<std::string, std::variant<std::string, bool>>> hints;
};

// What the flow asks of the bus. Each question is answered later, on the UI thread, through the
// flow's method named beside it.
struct NotificationBus {
    // GetCapabilities → capabilities (none when the call failed).
    std::function<void()> ask_capabilities;
    // Notify → notified, with `ticket`.
    std::function<void(const NotifyCall& call, std::uint64_t ticket)> notify;
    // CloseNotification; its answer is not awaited.
    std::function<void(std::uint32_t id)> close;
    // NameHasOwner of the service → running, ListActivatableNames → activatable, and the
    // Inhibited property → inhibited (false when it has none), each with `serial`.
    std::function<void(unsigned serial)> ask_running;
    std::function<void(unsigned serial)> ask_activatable;
    std::function<void(unsigned serial)> ask_inhibited;
};

class NotificationFlow final : public platform::Notifier {
public:
    NotificationFlow(std::string app_name, std::string identifier, platform::NotifierHandlers handlers);
    // Starts learning the server's status, once `bus` is ready to answer.
    void start(NotificationBus bus);

    void post(const platform::DesktopNotification& notification, platform::PostResult done) override;
    void withdraw(const std::optional<std::string>& conversation) override;
    [[nodiscard]] platform::NotifierStatus status() const override;
    void recheck() override;

    // The bus's answers.
    void capabilities(std::vector<std::string> capabilities);
    void notified(std::uint64_t ticket, std::optional<std::uint32_t> id, const std::string& error);
    void running(unsigned serial, bool running);
    void activatable(unsigned serial, bool activatable);
    void inhibited(unsigned serial, bool inhibited);

    // The server's signals.
    void owner_changed();
    void inhibited_changed(bool inhibited);
    void inhibited_invalidated();
    void activation_token(std::uint32_t id, const std::string& token);
    void action_invoked(std::uint32_t id, const std::string& action);
    void closed(std::uint32_t id);
    void replied(std::uint32_t id, const std::string& text);

private:
    // A post and the callers it answers: a burst of one conversation's posts is merged into
    // its newest, which answers them all.
    struct Post {
        platform::DesktopNotification notification;
        std::vector<platform::PostResult> done;
    };
    // A conversation whose Notify call waits for the server's answer: until it comes, the id
    // to replace is unknown, so the conversation's next post waits for it.
    struct InFlight {
        std::optional<Post> next;
        // Read meanwhile: the pop-up is closed as soon as its id is known.
        bool withdrawn = false;
    };
    struct Unanswered {
        std::uint32_t replaces = 0;
        ShownNotification shown;
        std::vector<platform::PostResult> done;
    };
    // The answers to the newest question about the server's status.
    struct Learning {
        unsigned serial = 0;
        bool report = false;
        std::optional<bool> running;
        std::optional<bool> activatable;
    };

    void submit(Post post);
    void send(Post post);
    void answered(const std::optional<std::string>& conversation);
    void hand_reply(const std::optional<std::string>& conversation, const std::string& text);
    // Learns whether a server runs or can be started and whether it asks for quiet; the
    // status handler hears of a change, or of every answer when `report` is set.
    void learn(bool report);
    void settle();
    void set_status(platform::NotifierStatus status, bool report);

    std::string m_appName;
    std::string m_identifier;
    platform::NotifierHandlers m_handlers;
    NotificationBus m_bus;
    // The current server's capabilities, asked once per server; posts wait for the answer.
    std::optional<std::vector<std::string>> m_capabilities;
    std::vector<Post> m_awaitingCapabilities;
    std::map<std::string, InFlight> m_inFlight;
    // Notify calls not answered yet, by ticket, and replies that came for ids not known yet:
    // the server's signal may overtake the answer that tells the id.
    std::map<std::uint64_t, Unanswered> m_unanswered;
    std::uint64_t m_nextTicket = 0;
    std::vector<std::pair<std::uint32_t, std::string>> m_earlyReplies;
    platform::NotifierStatus m_status;
    Learning m_learning;
    NotificationBook m_book;
};

} // namespace quillmere
