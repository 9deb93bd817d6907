#pragma once
// A private message bus for the GDBus peers' tests, and what they need around it: a peer's own
// connection, waiting until a peer has handled what the bus sent it, and a server object in the test.

#include "gtk/glib_ptr.h"
#include "gtk_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <signal.h>
#include <sys/wait.h>

namespace quillmere::platform::testing {

using quillmere::testing::run_until;

// Runs the main context until all that the bus sent `peer` so far has been handled: the bus
// answers a call only after what it queued for that peer before.
inline void settle(GDBusConnection* peer)
{
    bool answered = false;
    g_dbus_connection_call(
        peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply)
                g_variant_unref(reply);
            *static_cast<bool*>(flag) = true;
        },
        &answered);
    run_until([&] { return answered; });
}

// A dbus-daemon of the test's own. It can start only the services written into its own folder.
class PrivateBus {
public:
    PrivateBus()
    {
        char pattern[] = "/tmp/quillmere-gdbus-XXXXXX";
        m_dir = mkdtemp(pattern);
        std::filesystem::create_directories(m_dir / "services");
        std::ofstream(m_dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
               "<busconfig><type>session</type><listen>unix:dir="
            << m_dir.string() << "</listen><servicedir>" << (m_dir / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>";
        const std::string config = "--config-file=" + (m_dir / "bus.conf").string();
        const gchar* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        GError* raw = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &m_pid, nullptr, &out, nullptr, &raw)) {
            const GOwnedError error(raw);
            m_error = error_text(error.get());
            return;
        }
        FILE* stream = fdopen(out, "r");
        char line[512] = {};
        if (!fgets(line, sizeof line, stream))
            m_error = "the bus printed no address";
        fclose(stream);
        m_address = line;
        while (!m_address.empty() && (m_address.back() == '\n' || m_address.back() == '\r'))
            m_address.pop_back();
    }

    ~PrivateBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            g_spawn_close_pid(m_pid);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool started() const { return m_error.empty() && !m_address.empty(); }
    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

    // A new connection of its own: one peer on the bus.
    [[nodiscard]] GOwned<GDBusConnection> connect() const
    {
        GError* raw = nullptr;
        GOwned<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw));
        const GOwnedError error(raw);
        EXPECT_TRUE(bus) << error_text(error.get());
        if (bus)
            g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        return bus;
    }

    // A service the bus starts on demand with `exec`.
    void add_service(const std::string& name, const std::string& exec) const
    {
        std::ofstream(m_dir / "services" / (name + ".service"))
            << "[D-BUS Service]\nName=" << name << "\nExec=" << exec << "\n";
        const auto peer = connect();
        GVariant* reply = g_dbus_connection_call_sync(peer.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

private:
    std::filesystem::path m_dir;
    std::string m_address;
    std::string m_error;
    GPid m_pid = 0;
};

// Owns `name` on `peer`; true once the bus gave it.
inline bool own_name(GDBusConnection* peer, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync(peer, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply)
        return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
}

// An object served by a test peer: each method call goes to `on_call`, each property read to `properties`.
class ServedObject {
public:
    using OnCall = std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;

    ServedObject(GDBusConnection* peer, const char* path, const char* introspection, OnCall on_call)
        : m_peer(G_DBUS_CONNECTION(g_object_ref(peer))), m_onCall(std::move(on_call))
    {
        GError* raw = nullptr;
        m_node = g_dbus_node_info_new_for_xml(introspection, &raw);
        const GOwnedError error(raw);
        EXPECT_TRUE(m_node) << error_text(error.get());
        static const GDBusInterfaceVTable vtable
            = {[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation,
                   gpointer self) { static_cast<ServedObject*>(self)->m_onCall(method, parameters, invocation); },
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                    gpointer self) -> GVariant* {
                    auto& properties = static_cast<ServedObject*>(self)->properties;
                    const auto it = properties.find(property);
                    if (it == properties.end()) {
                        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
                        return nullptr;
                    }
                    return g_variant_ref(it->second.get());
                },
                nullptr, {}};
        for (auto** interface = m_node ? m_node->interfaces : nullptr; interface && *interface; ++interface)
            m_ids.push_back(g_dbus_connection_register_object(peer, path, *interface, &vtable, this, nullptr, nullptr));
    }

    ~ServedObject()
    {
        for (const auto id : m_ids)
            g_dbus_connection_unregister_object(m_peer.get(), id);
        if (m_node)
            g_dbus_node_info_unref(m_node);
    }

    ServedObject(const ServedObject&) = delete;
    ServedObject& operator=(const ServedObject&) = delete;

    std::map<std::string, GOwnedVariant> properties;

private:
    GOwned<GDBusConnection> m_peer;
    OnCall m_onCall;
    GDBusNodeInfo* m_node = nullptr;
    std::vector<guint> m_ids;
};

// Emits a signal from `peer`, as the object at `path` would; once it returns, the bus has passed
// the signal on (it answers a peer's call only after all that peer sent before).
inline void emit(
    GDBusConnection* peer, const char* path, const char* interface, const char* member, GVariant* parameters)
{
    g_dbus_connection_emit_signal(peer, nullptr, path, interface, member, parameters, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(peer, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

} // namespace quillmere::platform::testing
