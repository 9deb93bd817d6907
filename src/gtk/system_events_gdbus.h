#pragma once
// Sleep and the network over GIO: logind's PrepareForSleep on the system bus, and GIO's network
// monitor for the network's return.
//
//     GdbusSystemEvents(system_bus_or_null, g_network_monitor_get_default())

#include "gtk/gdbus_calls.h"
#include "gtk/glib_ptr.h"
#include "ports/system_events.h"

#include <memory>

namespace quillmere::platform {

class GdbusSystemEvents final : public SystemEvents {
public:
    // Either may be null: that event then never comes.
    GdbusSystemEvents(GDBusConnection* system_bus, GNetworkMonitor* network);
    ~GdbusSystemEvents() override;
    GdbusSystemEvents(const GdbusSystemEvents&) = delete;
    GdbusSystemEvents& operator=(const GdbusSystemEvents&) = delete;

    void watch(SystemEventHandlers handlers) override;

private:
    void network_changed();

    GOwned<GDBusConnection> m_systemBus;
    GOwned<GNetworkMonitor> m_network;
    SystemEventHandlers m_handlers;
    std::unique_ptr<SignalSubscription> m_sleep;
    bool m_watching = false;
    bool m_online = true;
};

} // namespace quillmere::platform
