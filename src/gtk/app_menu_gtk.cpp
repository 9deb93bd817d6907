/*
 * Builds a GTK menu bar from a list of submenus and routes what the user chooses. The constructor
 * ties an accelerator group to the window and has build_item make each entry: standard entries act
 * on the window and view directly, the others call the shared callback with their id. Check
 * entries are also kept in m_checks with their handler, so that set_checked can change a mark
 * without running the callback. The data behind each entry belongs to its signal connection and is
 * freed with it, while the window is only watched through weak pointers.
 */
#include "gtk/app_menu_gtk.h"

#include "gtk/menu_text_gtk.h"
#include "gtk/standard_actions_gtk.h"
#include "ports/log.h"

namespace quillmere::platform {
namespace {

// Shares ownership of the callback, so it stays valid for as long as the entry's handler is
// connected, even if the GtkAppMenu has gone.
struct EntryActivation {
    std::shared_ptr<std::function<void(const std::string& id)>> on_activate;
    std::string id;
};

// Must stay at one heap address until on_standard_destroyed frees it, because GLib writes null
// through the addresses of its two pointers.
struct StandardActivation {
    // Cleared by GLib when the window or the view goes first.
    GtkWindow* window;
    WebKitWebView* view;
    StandardAction action;
};

void add_accelerator(GtkWidget* item, GtkAccelGroup* accels, std::string_view shortcut)
{
    if (shortcut.empty())
        return;
    const auto accelerator = gtk_accelerator(shortcut);
    guint key = 0;
    GdkModifierType modifiers{};
    if (!accelerator.empty())
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    // The key stays 0 when the shortcut has no GTK form, and GTK sets it to 0 when it cannot parse
    // one. The entry then remains usable without a shortcut.
    if (key == 0) {
        log::warn(log::target::menu, "menu shortcut {} not understood", shortcut);
        return;
    }
    gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
}

void on_standard_destroyed(gpointer data, GClosure*)
{
    auto* activation = static_cast<StandardActivation*>(data);
    // A pointer that is still set has its registration removed before the delete, or GLib would
    // later write into freed memory. A null one was cleared when its object went, and its
    // registration went with it.
    if (activation->window)
        g_object_remove_weak_pointer(G_OBJECT(activation->window), reinterpret_cast<gpointer*>(&activation->window));
    if (activation->view)
        g_object_remove_weak_pointer(G_OBJECT(activation->view), reinterpret_cast<gpointer*>(&activation->view));
    delete activation;
}

} // namespace

GtkAppMenu::GtkAppMenu(GtkWindow* window, WebKitWebView* view, const std::vector<Submenu>& menus,
    std::function<void(const std::string& id)> on_activate)
    : m_window(window), m_view(view), m_bar(GTK_MENU_BAR(g_object_ref_sink(gtk_menu_bar_new()))),
      m_accels(gtk_accel_group_new()),
      m_onActivate(std::make_shared<std::function<void(const std::string& id)>>(std::move(on_activate)))
{
    gtk_window_add_accel_group(m_window, m_accels.get());
    // The entries' shortcut labels look at the group while the bar takes them down: it goes last.
    g_object_set_data_full(G_OBJECT(m_bar.get()), "quillmere-accels", g_object_ref(m_accels.get()), g_object_unref);
    // If the window goes first, this sets m_window to null, which the destructor relies on.
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    for (const auto& submenu : menus) {
        auto* title = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(submenu.title).c_str());
        auto* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), m_accels.get());
        // An open menu has the keyboard to itself: F6 there closes the menus.
        g_signal_connect_object(menu, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer bar) {
            // Returning FALSE leaves other keys to GTK's own menu handling. For F6 the bar is
            // deactivated rather than this one menu, which closes whatever is open, and TRUE stops
            // the key there.
            if (key->keyval != GDK_KEY_F6)
                return gboolean(FALSE);
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
            return gboolean(TRUE);
        }),
            m_bar.get(), GConnectFlags{});
        // The entries come back with floating references, which the menu takes over when they are
        // appended.
        for (const auto& item : submenu.items)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_bar.get()), title);
    }
    // F6 moves the keyboard between the page and the menu bar, as in browsers: from the page it
    // opens the first menu (the arrow keys go on from there), from the menus it goes back to
    // where the page had it (menus never take the window's focus). GTK opens the bar with the
    // key its settings name (F10 by default).
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(m_window)), "gtk-menu-bar-accel", "F6", nullptr);
    gtk_widget_show_all(widget());
}

GtkAppMenu::~GtkAppMenu()
{
    // The widgets may outlive this object, so their handlers are cut off here. The references in
    // m_checks guarantee that the items still exist at this point.
    for (auto& [id, entry] : m_checks)
        g_signal_handler_disconnect(entry.item.get(), entry.handler);
    // With the window gone there is nothing left to detach from. Otherwise the weak pointer must
    // be removed, as it refers to a member that is about to disappear.
    if (m_window) {
        gtk_window_remove_accel_group(m_window, m_accels.get());
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    }
}

GtkWidget* GtkAppMenu::build_item(const MenuItem& item)
{
    if (item.kind == MenuItemKind::Separator)
        return gtk_separator_menu_item_new();
    if (item.kind == MenuItemKind::Standard) {
        auto* widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(item.label).c_str());
        add_accelerator(widget, m_accels.get(), standard_shortcut(item.standard));
        auto* activation = new StandardActivation{m_window, m_view, item.standard};
        // The entry needs registrations of its own: the one made in the constructor clears only
        // the menu's member, not this copy.
        g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&activation->window));
        // The view may be null from the start, and a weak pointer needs an object to watch.
        if (m_view)
            g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&activation->view));
        // on_standard_destroyed runs when the connection goes, so `activation` needs no other
        // owner.
        g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            const auto* activation = static_cast<StandardActivation*>(data);
            run_standard_action(activation->window, activation->view, activation->action);
        }),
            activation, on_standard_destroyed, GConnectFlags{});
        return widget;
    }
    const auto label = gtk_mnemonic_label(item.label);
    auto* widget = item.kind == MenuItemKind::Check ? gtk_check_menu_item_new_with_mnemonic(label.c_str())
                                                    : gtk_menu_item_new_with_mnemonic(label.c_str());
    gtk_widget_set_name(widget, item.id.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    add_accelerator(widget, m_accels.get(), item.accelerator);
    // The initial mark is set before the handler is connected: changing it emits "activate", which
    // would otherwise report a choice the user never made.
    if (item.kind == MenuItemKind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    const auto handler = g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            const auto* activation = static_cast<EntryActivation*>(data);
            // An empty callback is allowed; choosing the entry then reports nothing.
            if (*activation->on_activate)
                (*activation->on_activate)(activation->id);
        }),
        new EntryActivation{m_onActivate, item.id},
        [](gpointer data, GClosure*) { delete static_cast<EntryActivation*>(data); }, GConnectFlags{});
    // The extra reference keeps the item alive for set_checked and the destructor, even if the bar
    // drops it earlier.
    if (item.kind == MenuItemKind::Check)
        m_checks.emplace(
            item.id, CheckEntry{GOwned<GtkCheckMenuItem>(GTK_CHECK_MENU_ITEM(g_object_ref(widget))), handler});
    return widget;
}

void GtkAppMenu::set_checked(const std::string& id, bool checked)
{
    // An id with no check entry gives an empty range, so the call does nothing.
    const auto [first, last] = m_checks.equal_range(id);
    for (auto it = first; it != last; ++it) {
        // Setting the mark activates the entry: that is not the user choosing it.
        g_signal_handler_block(it->second.item.get(), it->second.handler);
        // Only the menu's own handler is blocked, so GTK still updates the mark. If the mark
        // already matches, GTK emits nothing.
        gtk_check_menu_item_set_active(it->second.item.get(), checked);
        g_signal_handler_unblock(it->second.item.get(), it->second.handler);
    }
}

} // namespace quillmere::platform
