/*
 * Shows the tray through GtkStatusIcon, whose signals come back to static handlers with the tray
 * object as their data. The icon is redrawn from m_look, m_badge and m_side when the size or the
 * badge changes. Menu changes only touch the model: each popup builds a fresh GtkMenu from it, and
 * a chosen entry goes back to the model by number before its id reaches on_activate. Messages are
 * popup windows, one at a time, closed by a click, a timer, the next message or the destructor.
 */
#include "gtk/tray_xembed.h"

#include "gtk/mnemonic_label.h"
#include "gtk/tray_badge_cairo.h"

#include <utility>

// GtkStatusIcon is deprecated in GTK 3 but is its only XEmbed tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace quillmere::platform {
namespace {

// How long a message stays unless clicked, as the Qt build's balloon.
constexpr guint kMessageShownMs = 10'000;
constexpr const char* kNumberKey = "quillmere-tray-entry";

GOwned<GdkPixbuf> pixbuf_of(const std::vector<GOwned<GdkPixbuf>>& images, int side, const std::string& badge)
{
    const auto surface = draw_tray_image(images, side, badge);
    return GOwned<GdkPixbuf>(gdk_pixbuf_get_from_surface(surface.get(), 0, 0, side, side));
}

} // namespace

XembedTray::XembedTray(TrayOptions options, TrayLook look, LinkHandler on_message_click, bool tray_present)
    : m_options(std::move(options)), m_look(std::move(look)), m_onMessageClick(std::move(on_message_click)),
      m_model(m_options.menu), m_icon(gtk_status_icon_new()), m_trayPresent(tray_present)
{
    gtk_status_icon_set_name(m_icon.get(), m_look.app_id.empty() ? m_options.id.c_str() : m_look.app_id.c_str());
    gtk_status_icon_set_title(m_icon.get(), m_look.title.c_str());
    gtk_status_icon_set_tooltip_text(m_icon.get(), m_options.tooltip.c_str());
    // Drawn at the default 22 pixels first, so the icon has an image before it is made visible;
    // size-changed then brings the real size.
    draw(m_side);
    g_signal_connect(m_icon.get(), "size-changed", G_CALLBACK(&XembedTray::on_size_changed), this);
    g_signal_connect(m_icon.get(), "activate", G_CALLBACK(&XembedTray::on_activate), this);
    g_signal_connect(m_icon.get(), "popup-menu", G_CALLBACK(&XembedTray::on_popup), this);
    gtk_status_icon_set_visible(m_icon.get(), TRUE);
}

XembedTray::~XembedTray()
{
    // The message's timer holds this and would otherwise fire on a destroyed tray.
    close_message();
    g_signal_handlers_disconnect_by_data(m_icon.get(), this);
    gtk_status_icon_set_visible(m_icon.get(), FALSE);
}

void XembedTray::draw(int side)
{
    m_side = side;
    const auto image = pixbuf_of(m_look.images, side, m_badge);
    gtk_status_icon_set_from_pixbuf(m_icon.get(), image.get());
}

gboolean XembedTray::on_size_changed(GtkStatusIcon*, gint size, gpointer self)
{
    // The tray's height, drawn for it so the digits stay sharp.
    if (size > 0)
        static_cast<XembedTray*>(self)->draw(size);
    // TRUE tells GTK the icon has been updated for the new size, so it does not scale the image
    // itself.
    return TRUE;
}

void XembedTray::on_activate(GtkStatusIcon*, gpointer self)
{
    // A left click; an X11 tray hands no activation token.
    auto& options = static_cast<XembedTray*>(self)->m_options;
    if (options.on_click)
        options.on_click({});
}

void XembedTray::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self)
{
    auto* menu = static_cast<XembedTray*>(self)->build_menu();
    // Released once it closes; the entries' handlers run before that.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
        // GTK emits deactivate before the chosen item's activate, so destroying the menu right
        // here would take the item away too early. The idle callback waits for the main loop and
        // runs once.
        g_idle_add(
            +[](gpointer widget) {
                gtk_widget_destroy(GTK_WIDGET(widget));
                return G_SOURCE_REMOVE;
            },
            shell);
    }),
        nullptr);
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

GtkWidget* XembedTray::build_menu()
{
    auto* menu = gtk_menu_new();
    for (const auto& entry : m_model.entries()) {
        const auto& item = entry.item;
        GtkWidget* widget = nullptr;
        if (item.kind == MenuItemKind::Separator) {
            widget = gtk_separator_menu_item_new();
        } else if (item.kind == MenuItemKind::Check) {
            widget = gtk_check_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
            // Setting a mark that differs from the widget's own emits activate, so this has to
            // come before the handler is connected below; otherwise building the menu would count
            // as a click and turn the mark in the model.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        } else {
            widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
        }
        gtk_widget_set_sensitive(widget, item.kind == MenuItemKind::Separator || item.enabled);
        if (item.kind != MenuItemKind::Separator) {
            // The number travels on the widget, not a pointer into the model, since entries may be
            // inserted or removed while the menu is open. click then returns nothing for a removed
            // entry.
            g_object_set_data(G_OBJECT(widget), kNumberKey, GINT_TO_POINTER(entry.number));
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
                auto* tray = static_cast<XembedTray*>(self);
                const auto number = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(activated), kNumberKey));
                if (auto id = tray->m_model.click(number); id && tray->m_options.on_activate)
                    tray->m_options.on_activate(*id, {});
            }),
                this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    // On a GtkMenu this shows the items but not the menu itself; gtk_menu_popup does that.
    gtk_widget_show_all(menu);
    return menu;
}

bool XembedTray::available() const
{
    // The tray embeds the icon a moment after it is made; one that comes later embeds it too.
    return m_trayPresent || gtk_status_icon_is_embedded(m_icon.get());
}

std::optional<std::string> XembedTray::set_tooltip(const std::string& text)
{
    gtk_status_icon_set_tooltip_text(m_icon.get(), text.c_str());
    return std::nullopt;
}

std::optional<std::string> XembedTray::set_entry(const std::string& id, const std::string& label, bool enabled)
{
    return m_model.set_entry(id, label, enabled);
}

std::optional<std::string> XembedTray::insert_entry(std::size_t position, const MenuItem& item)
{
    return m_model.insert(position, item);
}

std::optional<std::string> XembedTray::remove_entry(const std::string& id)
{
    return m_model.remove(id);
}

std::optional<std::string> XembedTray::set_badge(const std::string& text)
{
    if (text == m_badge)
        return std::nullopt;
    m_badge = text;
    draw(m_side);
    return std::nullopt;
}

void XembedTray::set_checked(const std::string& id, bool checked)
{
    (void)m_model.set_checked(id, checked);
}

bool XembedTray::draws_own_messages() const
{
    return true;
}

void XembedTray::close_message()
{
    // Both fields are cleared as they are read, so calling this with no message open does nothing.
    if (m_messageTimer != 0)
        g_source_remove(std::exchange(m_messageTimer, 0));
    if (m_message)
        gtk_widget_destroy(std::exchange(m_message, nullptr));
}

std::optional<std::string> XembedTray::show_message(const DesktopNotification& notification)
{
    close_message();
    m_messageLink = notification.launch_link;
    // A small window by the icon, as an XEmbed tray's balloon: the title over the body; a click
    // anywhere on it opens the notification's link.
    m_message = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(m_message), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    // Labels have no window of their own to receive button events, so the event box catches the
    // click for them.
    auto* box = gtk_event_box_new();
    auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(column), 10);
    auto* title = gtk_label_new(nullptr);
    // A title such as R&D is invalid markup unless escaped, and the label would not show it. The
    // body is set as plain text and needs no escaping.
    const GOwnedString markup(g_markup_printf_escaped("<b>%s</b>", notification.title.c_str()));
    gtk_label_set_markup(GTK_LABEL(title), markup.get());
    auto* body = gtk_label_new(notification.body.c_str());
    for (auto* label : {title, body}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
        gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(box), column);
    gtk_container_add(GTK_CONTAINER(m_message), box);
    g_signal_connect(box, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
        auto* tray = static_cast<XembedTray*>(self);
        // Copied first, since the callback runs after the window is closed and may show a new
        // message, which overwrites m_messageLink.
        const auto link = tray->m_messageLink;
        tray->close_message();
        if (!link.empty() && tray->m_onMessageClick)
            tray->m_onMessageClick(link);
        return TRUE;
    }),
        this);
    GdkRectangle area{};
    GdkScreen* screen = nullptr;
    // With the icon at y 0 and 24 high, the window goes to y 24, its left edge in line with the
    // icon's. Without a geometry no position is asked for.
    if (gtk_status_icon_get_geometry(m_icon.get(), &screen, &area, nullptr))
        gtk_window_move(GTK_WINDOW(m_message), area.x, area.y + area.height);
    gtk_widget_show_all(m_message);
    m_messageTimer = g_timeout_add(
        kMessageShownMs,
        +[](gpointer self) {
            auto* tray = static_cast<XembedTray*>(self);
            // Zeroed first so that close_message does not remove the source that is running now;
            // G_SOURCE_REMOVE ends it.
            tray->m_messageTimer = 0;
            tray->close_message();
            return G_SOURCE_REMOVE;
        },
        this);
    return std::nullopt;
}

} // namespace quillmere::platform

G_GNUC_END_IGNORE_DEPRECATIONS
