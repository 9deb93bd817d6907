#pragma once
// Whether a screen reader or other assistive technology runs, as the desktop's accessibility
// bus launcher (org.a11y.Bus) tells it over GDBus: IsEnabled while any assistive technology is
// on, ScreenReaderEnabled while a screen reader is. Without the launcher, none runs.
//
//     GdbusAccessibilityStatus(session_bus, [](AssistiveTechStatus status) { … })

#include "gtk/gdbus_calls.h"
#include "gtk/glib_ptr.h"
#include "ports/assistive_tech.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmere::platform {

class GdbusAccessibilityStatus final {
public:
    // `on_status` hears the status once it is known and each time it changes, on this thread;
    // without a session bus (null), never.
    GdbusAccessibilityStatus(GDBusConnection* session, std::function<void(AssistiveTechStatus)> on_status);
    ~GdbusAccessibilityStatus();
    GdbusAccessibilityStatus(const GdbusAccessibilityStatus&) = delete;
    GdbusAccessibilityStatus& operator=(const GdbusAccessibilityStatus&) = delete;

private:
    void read();
    void properties_changed(GVariant* parameters);
    void tell(const AssistiveTechStatus& status);

    GOwned<GDBusConnection> m_bus;
    GOwned<GCancellable> m_cancellable;
    std::function<void(AssistiveTechStatus)> m_onStatus;
    std::optional<AssistiveTechStatus> m_status;
    std::unique_ptr<SignalSubscription> m_owner;
    std::unique_ptr<SignalSubscription> m_properties;
};

} // namespace quillmere::platform
