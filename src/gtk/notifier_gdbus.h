#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus), over GDBus: the bus side of shared/notification_flow, which keeps what the
// shell showed. Nothing waits for the bus: every call is asynchronous and no answer outlives
// the notifier.
//
//     GdbusNotifier(session_bus, identity.product, identity.identifier, handlers)

#include "gtk/gdbus_calls.h"
#include "gtk/glib_ptr.h"
#include "ports/notifier.h"
#include "shared/notification_flow.h"

#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

class GdbusNotifier final : public Notifier {
public:
    GdbusNotifier(GDBusConnection* session, std::string app_name, std::string identifier, NotifierHandlers handlers);
    ~GdbusNotifier() override;
    GdbusNotifier(const GdbusNotifier&) = delete;
    GdbusNotifier& operator=(const GdbusNotifier&) = delete;

    void post(const DesktopNotification& notification, PostResult done) override { m_flow.post(notification, done); }
    void withdraw(const std::optional<std::string>& conversation) override { m_flow.withdraw(conversation); }
    [[nodiscard]] NotifierStatus status() const override { return m_flow.status(); }
    void recheck() override { m_flow.recheck(); }

private:
    [[nodiscard]] NotificationBus bus();
    void properties_changed(GVariant* parameters);

    GOwned<GDBusConnection> m_bus;
    // Cancelled on the way out: no answer reaches a notifier that has gone.
    GOwned<GCancellable> m_cancellable;
    NotificationFlow m_flow;
    std::vector<std::unique_ptr<SignalSubscription>> m_signals;
};

} // namespace quillmere::platform
