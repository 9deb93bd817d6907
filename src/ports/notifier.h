#pragma once
// Desktop notifications as the shell needs them: one posted to the desktop's
// notification service whose click opens a link in the running shell, one per
// conversation, withdrawn once read, with a reply field where the desktop has one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

struct DesktopNotification {
    std::string title;
    std::string body;
    // "quillmere://…", opened in the running shell when the notification is clicked.
    std::string launch_link;
    // A named system sound for the tray's message, where the desktop can play one.
    std::optional<std::string> sound_name;
    // The conversation (its route) the notification belongs to: a later notification of the
    // same conversation takes its place. None: it stands alone.
    std::optional<std::string> conversation;
    // The label of a reply field, offered where the desktop can take a reply. None: no field.
    std::optional<std::string> reply_label;
};

struct Posted {
    // The error text of a failed post.
    std::optional<std::string> error;
    // The notification took the place of one of its conversation's still on screen,
    // without a new pop-up.
    bool in_place = false;
};
using PostResult = std::function<void(const Posted& posted)>;

// What the desktop says of its notification service, learnt in the background.
struct NotifierStatus {
    // False until the first answers are in.
    bool known = false;
    // A server owns the service now.
    bool running = false;
    // The bus can start a server when a notification is posted.
    bool activatable = false;
    // The running server asks for quiet (do-not-disturb).
    bool inhibited = false;
    bool operator==(const NotifierStatus&) const = default;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Never blocks on the service: `done` runs later, on the UI thread.
    virtual void post(const DesktopNotification& notification, PostResult done) = 0;
    // Closes this shell's notifications of `conversation` still shown; all of them without one.
    virtual void withdraw(const std::optional<std::string>& conversation) = 0;
    // The service's status as last learnt; never asks the desktop.
    [[nodiscard]] virtual NotifierStatus status() const = 0;
    // Asks the desktop again; the status handler hears the answer, changed or not.
    virtual void recheck() = 0;
};

using LinkHandler = std::function<void(const std::string& link)>;

struct NotifierHandlers {
    // The link of a clicked notification, where the click reaches the running shell directly,
    // with the token the server handed for the click, if any.
    std::function<void(const std::string& link, const std::optional<std::string>& token)> on_click;
    // Text typed into a notification's reply field, with the notification's conversation.
    std::function<void(const std::optional<std::string>& conversation, const std::string& text)> on_reply;
    // The status changed, or a recheck was answered.
    std::function<void()> on_status;
};

} // namespace quillmere::platform
