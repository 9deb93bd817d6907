#pragma once
// What the tray's tests share: a private session bus (the D-Bus peers' fixture), the main loop
// turned until a condition holds, calls that wait for their answer
// while the loop runs (the item under test answers on the same main context), menu entries and
// the shell's icon set.

#include "dbus_peer_fixture.h"
#include "gtk/glib_ptr.h"
#include "ports/menu.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform::testing {

inline MenuItem menu_item(MenuItemKind kind, std::string id = {}, std::string label = {}, bool enabled = true)
{
    MenuItem out;
    out.kind = kind;
    out.id = std::move(id);
    out.label = std::move(label);
    out.enabled = enabled;
    return out;
}

// The shell's icon files, e.g. "32x32.png".
inline std::vector<GOwned<GdkPixbuf>> icon_set(std::initializer_list<const char*> files)
{
    std::vector<GOwned<GdkPixbuf>> out;
    for (const char* file : files) {
        GError* error = nullptr;
        out.emplace_back(
            gdk_pixbuf_new_from_file((std::string(QUILLMERE_SOURCE_DIR) + "/icons/" + file).c_str(), &error));
        EXPECT_TRUE(out.back()) << error_text(GOwnedError(error).get());
    }
    return out;
}

// Turns the loop for `ms`, for checks that something does not happen.
inline void spin_for(int ms)
{
    (void)run_until([] { return false; }, std::chrono::milliseconds(ms));
}

struct Reply {
    GOwnedVariant value;
    std::string error;
};

inline Reply call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
    const char* method, GVariant* parameters)
{
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    g_dbus_connection_call(
        bus, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Pending*>(data);
            GError* error = nullptr;
            out->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
            if (error)
                out->reply.error = error_text(GOwnedError(error).get());
            out->done = true;
        },
        &pending);
    EXPECT_TRUE(run_until([&] { return pending.done; })) << method << " unanswered";
    return std::move(pending.reply);
}

// A test with a private session bus; `item_bus` is the connection the code under test uses.
class TrayBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.started()) << m_bus.error();
        item_bus = connect();
        ASSERT_TRUE(item_bus);
    }
    void TearDown() override { item_bus.reset(); }

    // A connection of its own to the private bus.
    GOwned<GDBusConnection> connect() { return m_bus.connect(); }

    GOwned<GDBusConnection> item_bus;

private:
    PrivateBus m_bus;
};

} // namespace quillmere::platform::testing
