/*
 * Exports one object at /StatusNotifierItem on a GDBus connection and announces that connection to
 * the watcher whenever the watcher's name gains an owner. The constructor registers the object
 * before it starts the watch, so a host that hears of the item can read it at once. Property reads
 * are answered from the stored description; the setters change that description first and then
 * emit a signal without a value, which tells the host to read again. GDBus holds the item as a
 * bare pointer for its calls and the name watch, so the destructor has to take both back.
 */
#include "gtk/sni_item.h"

#include "ports/log.h"

#include <string_view>

namespace quillmere::platform {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Bounds both the asynchronous registration and the blocking question in
// status_notifier_watcher_present, which can thus hold its caller for up to five seconds.
constexpr int kWatcherTimeoutMs = 5000;

// GDBus checks incoming calls against this table before it reaches the handlers, so on_method can
// unpack its arguments without testing their types. A property added here also needs a branch in
// on_property: without one it gets the empty string at the end, which is wrong for a type other
// than "s".
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
  <method name="Activate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
  <method name="Scroll"><arg type="i" name="delta" direction="in"/><arg type="s" name="orientation" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg type="s" name="token" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s" name="status"/></signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info()
{
    // Parsed once; it lives as long as the process, as GDBus's own interface tables do.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The result points into the node, which is why the node is never released.
    return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// Packs the images as (width, height, bytes), with the one side serving as both. The bytes are
// copied into the variant, so the description may change afterwards. For a side of 22 the host
// expects 22 * 22 * 4 = 1936 bytes; that length is not checked here.
GVariant* pixmaps(const std::vector<SniPixmap>& images)
{
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& image : images)
        g_variant_builder_add(&out, "(ii@ay)", image.side, image.side,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1));
    return g_variant_builder_end(&out);
}

// The element type has to be spelled out, since an empty array has no child to take it from.
GVariant* no_pixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Gets no item pointer, because this can still run after the item is gone: cancelling a call does
// not stop its completion from being delivered.
void registered(GObject* bus, GAsyncResult* result, gpointer)
{
    GError* raw = nullptr;
    const GOwnedVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    const GOwnedError error(raw);
    // Cancellation is what the item's destructor does to a call under way, so it is not worth a
    // warning.
    if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        log::warn(
            log::target::lib, "tray: the status notifier watcher did not take the icon: {}", error_text(error.get()));
}

} // namespace

// A failed or timed-out call leaves `owned` at FALSE, so the caller cannot tell it from a bus
// without a watcher.
bool status_notifier_watcher_present(GDBusConnection* bus)
{
    GError* raw = nullptr;
    const GOwnedVariant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kWatcherTimeoutMs, nullptr, &raw));
    const GOwnedError error(raw);
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

SniItem::SniItem(GDBusConnection* bus, SniDescription description, bool watcher_present, SniHandlers handlers)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_description(std::move(description)),
      m_handlers(std::move(handlers)), m_watcherPresent(watcher_present), m_cancel(g_cancellable_new())
{
    // The empty third slot is the property setter: the interface declares its properties as
    // read-only.
    static const GDBusInterfaceVTable vtable{&SniItem::on_method, &SniItem::on_property, nullptr, {}};
    GError* error = nullptr;
    m_registration
        = g_dbus_connection_register_object(m_bus.get(), kPath, interface_info(), &vtable, this, nullptr, &error);
    // Without the object there is nothing to announce, so no watch is started. Both ids stay 0,
    // which the destructor takes as nothing to undo, and error() carries the reason.
    if (m_registration == 0) {
        m_error = error_text(GOwnedError(error).get());
        return;
    }
    // Appears at once when a watcher is there, and every time one comes back.
    m_watch = g_bus_watch_name_on_connection(m_bus.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &SniItem::on_watcher_appeared, &SniItem::on_watcher_vanished, this, nullptr);
}

// The watch goes first, so that no new registration starts once the cancellable has been
// cancelled. The connection itself is released after this body, when m_bus is destroyed.
SniItem::~SniItem()
{
    if (m_watch != 0)
        g_bus_unwatch_name(m_watch);
    g_cancellable_cancel(m_cancel.get());
    if (m_registration != 0)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

void SniItem::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self)
{
    auto* item = static_cast<SniItem*>(self);
    // Registered under the connection's unique name: the watcher finds the item at its
    // standard path there, and forgets it when the connection goes.
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kWatcherTimeoutMs, item->m_cancel.get(), &registered, nullptr);
    // The registration above goes out for each new owner, but the handler hears only of a change.
    // If the constructor was given true, the first appearance is silent; if it was given false, it
    // calls on_watcher(true). The flag is set before the handler runs, so watcher_present()
    // already agrees with what the handler is told.
    const bool was = item->m_watcherPresent;
    item->m_watcherPresent = true;
    if (!was && item->m_handlers.on_watcher)
        item->m_handlers.on_watcher(true);
}

// GDBus also calls this soon after the watch starts if the name has no owner. An item made with
// watcher_present true then reports false, which corrects a stale first answer; one made with
// false reports nothing.
void SniItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self)
{
    auto* item = static_cast<SniItem*>(self);
    const bool was = item->m_watcherPresent;
    item->m_watcherPresent = false;
    if (was && item->m_handlers.on_watcher)
        item->m_handlers.on_watcher(false);
}

// The null destination makes it a broadcast. A null `parameters` stands for a signal without
// arguments, and a floating variant is taken over by the call. A failure to send is ignored.
void SniItem::emit(const char* signal, GVariant* parameters)
{
    (void)g_dbus_connection_emit_signal(m_bus.get(), nullptr, kPath, kInterface, signal, parameters, nullptr);
}

void SniItem::set_tooltip(const std::string& text)
{
    if (text == m_description.tooltip)
        return;
    // Stored before the signal, since the host answers it by reading ToolTip back through
    // on_property.
    m_description.tooltip = text;
    emit("NewToolTip");
}

// Replaces the whole set of sizes at once; the host then fetches IconPixmap again.
void SniItem::set_icon(std::vector<SniPixmap> icon)
{
    m_description.icon = std::move(icon);
    emit("NewIcon");
}

void SniItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* item = static_cast<SniItem*>(self);
    const std::string_view name(method);
    std::string token;
    if (name == "ProvideXdgActivationToken") {
        const gchar* given = nullptr;
        // The "&s" format lends a pointer into `parameters`, which belong to the invocation.
        // Returning the value below gives the invocation up, so the token is copied into a string
        // before that.
        g_variant_get(parameters, "(&s)", &given);
        token = given;
    }
    // Answered first: the click's handler may end the shell, and this item with it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" && item->m_handlers.on_activate)
        item->m_handlers.on_activate();
    else if (name == "ProvideXdgActivationToken" && item->m_handlers.on_token)
        item->m_handlers.on_token(std::move(token));
    // ContextMenu, SecondaryActivate (a middle click) and Scroll mean nothing to the shell: the
    // host opens the menu itself, as ItemIsMenu false and Menu tell it.
}

// Returns a new floating variant, which GDBus takes over. Its type must match the one declared for
// the property in the XML.
GVariant* SniItem::on_property(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self)
{
    const auto& item = static_cast<SniItem*>(self)->m_description;
    const std::string_view property(name);
    if (property == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string(item.id.c_str());
    if (property == "Title")
        return g_variant_new_string(item.title.c_str());
    if (property == "Status")
        return g_variant_new_string("Active");
    if (property == "WindowId")
        return g_variant_new_int32(0);
    if (property == "IconPixmap")
        return pixmaps(item.icon);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return no_pixmaps();
    // The fields are icon name, icon pixels, title and descriptive text. The tooltip goes in as
    // the title and the rest stays empty.
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item.tooltip.c_str(), "");
    if (property == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    // GVariant demands a well-formed object path here, so menu_path must be one by the time a host
    // reads the property; an empty string is not.
    if (property == "Menu")
        return g_variant_new_object_path(item.menu_path.c_str());
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName: the pixels say it all.
    return g_variant_new_string("");
}

} // namespace quillmere::platform
