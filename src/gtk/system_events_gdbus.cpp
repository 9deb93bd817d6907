#include "gtk/system_events_gdbus.h"

#include "ports/log.h"

#include <utility>

namespace quillmere::platform {
namespace {

template <class T> GOwned<T> ref_or_null(T* object)
{
    return GOwned<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

} // namespace

GdbusSystemEvents::GdbusSystemEvents(GDBusConnection* system_bus, GNetworkMonitor* network)
    : m_systemBus(ref_or_null(system_bus)), m_network(ref_or_null(network))
{
}

GdbusSystemEvents::~GdbusSystemEvents()
{
    if (m_network)
        g_signal_handlers_disconnect_by_data(m_network.get(), this);
}

void GdbusSystemEvents::watch(SystemEventHandlers handlers)
{
    m_handlers = std::move(handlers);
    if (std::exchange(m_watching, true))
        return;
    if (m_systemBus && !g_dbus_connection_is_closed(m_systemBus.get())) {
        // logind announces a sleep with PrepareForSleep(true) and the wake-up with (false). A
        // match on the signal alone: logind may start after the shell, or restart, and keeps its name.
        m_sleep = std::make_unique<SignalSubscription>(m_systemBus.get(),
            SignalMatch{"org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                "/org/freedesktop/login1"},
            [this](GVariant* parameters) {
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
                    return;
                gboolean sleeping = TRUE;
                g_variant_get(parameters, "(b)", &sleeping);
                if (!sleeping && m_handlers.on_resume)
                    m_handlers.on_resume();
            });
    } else {
        log::info(log::target::lib, "this desktop does not say when the machine wakes from sleep");
    }
    if (!m_network) {
        log::info(log::target::lib, "no network information backend: the network's return is not watched");
        return;
    }
    m_online = g_network_monitor_get_connectivity(m_network.get()) == G_NETWORK_CONNECTIVITY_FULL;
    auto changed
        = +[](GNetworkMonitor*, gboolean, gpointer self) { static_cast<GdbusSystemEvents*>(self)->network_changed(); };
    auto connectivity
        = +[](GObject*, GParamSpec*, gpointer self) { static_cast<GdbusSystemEvents*>(self)->network_changed(); };
    g_signal_connect(m_network.get(), "network-changed", G_CALLBACK(changed), this);
    g_signal_connect(m_network.get(), "notify::connectivity", G_CALLBACK(connectivity), this);
}

void GdbusSystemEvents::network_changed()
{
    // Full connectivity is what the page needs; only the way back counts: going offline leaves
    // the page to notice on its own.
    const bool online = g_network_monitor_get_connectivity(m_network.get()) == G_NETWORK_CONNECTIVITY_FULL;
    if (online && !std::exchange(m_online, online) && m_handlers.on_online)
        m_handlers.on_online();
    m_online = online;
}

} // namespace quillmere::platform
