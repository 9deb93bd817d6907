#include "gtk/launcher_gdbus.h"

namespace quillmere::platform {

GdbusLauncher::GdbusLauncher(GDBusConnection* session, const std::string& identifier)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(session))), m_uri("application://" + identifier + ".desktop")
{
}

void GdbusLauncher::show_waiting(std::uint32_t count)
{
    m_count = count;
    send();
}

void GdbusLauncher::show_progress(std::optional<double> fraction)
{
    m_progress = fraction;
    send();
}

// Every signal carries the whole state, so a dock that starts late catches up at once.
void GdbusLauncher::send()
{
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(m_count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(m_count != 0));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(m_progress.value_or(0.0)));
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(m_progress.has_value()));
    // A bus that has gone takes no signal; the next state goes out whole anyway.
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, "/com/orvane/quillmere/launcher",
        "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(s@a{sv})", m_uri.c_str(), g_variant_builder_end(&properties)), nullptr);
}

} // namespace quillmere::platform
