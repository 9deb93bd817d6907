#pragma once
// Desktop notifications as the shell needs them: one posted to the desktop's
// notification service whose click opens a link in the running shell.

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
};

// The error text of a failed post, or nothing when the notification was shown.
using PostResult = std::function<void(std::optional<std::string> error)>;

class Notifier {
public:
    virtual ~Notifier() = default;
    // Never blocks on the service: `done` runs later, on the UI thread.
    virtual void post(const DesktopNotification& notification, PostResult done) = 0;
    // Whether the desktop asks for quiet (do-not-disturb) right now.
    [[nodiscard]] virtual bool do_not_disturb() = 0;
};

using LinkHandler = std::function<void(const std::string& link)>;

// The desktop's notifier. `on_click` receives the link of a clicked notification where
// the click reaches the running shell directly.
[[nodiscard]] std::unique_ptr<Notifier> make_notifier(std::string app_name, std::string identifier, LinkHandler on_click);

} // namespace quillmere::platform
