#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus), over GDBus. A click on one of ours hands its link to the shell; a
// conversation's new notification replaces its last one; a typed reply reaches the shell.
// Nothing waits for the bus: the server's capabilities, presence and do-not-disturb property
// are learnt by asynchronous calls and kept up to date by its signals.
//
//     GdbusNotifier(session_bus, identity.product, identity.identifier, handlers)

#include "gtk/gdbus_calls.h"
#include "gtk/glib_ptr.h"
#include "ports/notifier.h"
#include "shared/notification_book.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::platform {

class GdbusNotifier final : public Notifier {
public:
    GdbusNotifier(GDBusConnection* session, std::string app_name, std::string identifier, NotifierHandlers handlers);
    ~GdbusNotifier() override;
    GdbusNotifier(const GdbusNotifier&) = delete;
    GdbusNotifier& operator=(const GdbusNotifier&) = delete;

    void post(const DesktopNotification& notification, PostResult done) override;
    void withdraw(const std::optional<std::string>& conversation) override;
    [[nodiscard]] NotifierStatus status() const override;
    void recheck() override;

private:
    // A post and the callers it answers: a burst of one conversation's posts is merged into
    // its newest, which answers them all.
    struct Post {
        DesktopNotification notification;
        std::vector<PostResult> done;
    };
    // A conversation whose Notify call waits for the server's answer: until it comes, the id
    // to replace is unknown, so the conversation's next post waits for it.
    struct InFlight {
        std::optional<Post> next;
        // Read meanwhile: the pop-up is closed as soon as its id is known.
        bool withdrawn = false;
    };

    void submit(Post post);
    void send(Post post);
    void notified(std::uint32_t replaces, const ShownNotification& shown, const std::vector<PostResult>& done,
        GVariant* reply, const GError* error);
    void answered(const std::optional<std::string>& conversation);
    void hand_reply(const std::optional<std::string>& conversation, const std::string& text);
    void close(std::uint32_t id);
    // Learns whether a server runs or can be started and whether it asks for quiet; the
    // status handler hears of a change, or of every answer when `report` is set.
    void learn(bool report);
    void set_status(NotifierStatus status, bool report);

    void on_owner_changed();
    void on_properties_changed(GVariant* parameters);
    void on_activation_token(GVariant* parameters);
    void on_action_invoked(GVariant* parameters);
    void on_notification_closed(GVariant* parameters);
    void on_notification_replied(GVariant* parameters);

    GOwned<GDBusConnection> m_bus;
    // Cancelled on the way out: no answer reaches a notifier that has gone.
    GOwned<GCancellable> m_cancellable;
    std::string m_appName;
    std::string m_identifier;
    NotifierHandlers m_handlers;
    // The current server's capabilities, asked once per server; posts wait for the answer.
    std::optional<std::vector<std::string>> m_capabilities;
    std::vector<Post> m_awaitingCapabilities;
    std::map<std::string, InFlight> m_inFlight;
    // Notify calls not answered yet, and replies that came for ids not known yet: the server's
    // signal may overtake the answer that tells the id.
    int m_unanswered = 0;
    std::vector<std::pair<std::uint32_t, std::string>> m_earlyReplies;
    NotifierStatus m_status;
    // Tells the answers of an older question from the newest one's.
    unsigned m_learning = 0;
    NotificationBook m_book;
    std::vector<std::unique_ptr<SignalSubscription>> m_signals;
};

} // namespace quillmere::platform
