/*
 * Offers the tray over D-Bus by keeping a menu model and passing its changes on to the exported
 * menu. Changes go to the model first and are announced only if it accepted them. Clicks come the
 * other way, through callbacks set up in the constructor, and take the stored activation token
 * with them. A new badge text redraws the icon at every size in kTraySides.
 */
#include "gtk/tray_sni.h"

#include "gtk/tray_badge_cairo.h"

#include <utility>

namespace quillmere::platform {
namespace {

constexpr const char* kMenuPath = "/MenuBar";

} // namespace

SniTray::SniTray(GDBusConnection* bus, TrayOptions options, TrayLook look, bool watcher_present)
    : m_options(std::move(options)), m_look(std::move(look)), m_model(m_options.menu)
{
    // Made before the item, whose description names this menu's path. The callback holds this, so
    // the tray has to stay at one address while the export lives.
    m_menu = std::make_unique<DbusMenuExport>(bus, kMenuPath, m_model, [this](const std::string& id) {
        if (m_options.on_activate)
            m_options.on_activate(id, take_tokens());
    });
    // The second handler stores the token until the next click or menu choice takes it; a newer
    // one replaces it and an empty one clears it.
    SniHandlers handlers{[this] {
                             if (m_options.on_click)
                                 m_options.on_click(take_tokens());
                         },
        [this](std::string token) { m_token = token.empty() ? std::nullopt : std::optional(std::move(token)); },
        nullptr};
    m_item = std::make_unique<SniItem>(bus,
        SniDescription{m_look.app_id.empty() ? m_options.id : m_look.app_id, m_look.title, m_options.tooltip,
            pixmaps({}), kMenuPath},
        watcher_present, std::move(handlers));
}

std::optional<std::string> SniTray::error() const
{
    if (m_menu->error())
        return "the tray menu cannot be put on the session bus: " + *m_menu->error();
    if (m_item->error())
        return "the tray icon cannot be put on the session bus: " + *m_item->error();
    return std::nullopt;
}

std::vector<SniPixmap> SniTray::pixmaps(const std::string& badge) const
{
    std::vector<SniPixmap> out;
    for (const int side : kTraySides) {
        const auto image = draw_tray_image(m_look.images, side, badge);
        out.push_back({side, argb_big_endian(image.get())});
    }
    return out;
}

ActivationTokens SniTray::take_tokens()
{
    // The exchange empties m_token as it reads it, so a second click without a new token gets
    // none.
    return {std::exchange(m_token, std::nullopt), std::nullopt};
}

bool SniTray::available() const
{
    return m_item->watcher_present();
}

std::optional<std::string> SniTray::set_tooltip(const std::string& text)
{
    m_item->set_tooltip(text);
    return std::nullopt;
}

std::optional<std::string> SniTray::set_entry(const std::string& id, const std::string& label, bool enabled)
{
    const auto* entry = m_model.by_id(id);
    // An unchanged entry is not announced. An unknown id falls through, and the model supplies the
    // error.
    if (entry && entry->item.label == label && entry->item.enabled == enabled)
        return std::nullopt;
    if (auto error = m_model.set_entry(id, label, enabled))
        return error;
    // The pointer found above still holds, because the model edits the entry in place, and it
    // cannot be null once the same lookup has succeeded there.
    m_menu->entries_changed({entry->number});
    return std::nullopt;
}

std::optional<std::string> SniTray::insert_entry(std::size_t position, const MenuItem& item)
{
    if (auto error = m_model.insert(position, item))
        return error;
    m_menu->layout_changed();
    return std::nullopt;
}

std::optional<std::string> SniTray::remove_entry(const std::string& id)
{
    if (auto error = m_model.remove(id))
        return error;
    m_menu->layout_changed();
    return std::nullopt;
}

std::optional<std::string> SniTray::set_badge(const std::string& text)
{
    // Every refresh passes the badge, most often unchanged: each new icon is a NewIcon signal
    // and a fresh set of pixmaps for the status area to fetch.
    if (text == m_badge)
        return std::nullopt;
    m_badge = text;
    m_item->set_icon(pixmaps(text));
    return std::nullopt;
}

std::optional<std::string> SniTray::show_message(const DesktopNotification&)
{
    return "the tray's messages go to the desktop's notification service";
}

bool SniTray::draws_own_messages() const
{
    // A StatusNotifierItem has no bubbles of its own.
    return false;
}

void SniTray::set_checked(const std::string& id, bool checked)
{
    // Setting the mark an entry already has yields no numbers, so nothing is announced.
    const auto changed = m_model.set_checked(id, checked);
    if (!changed.empty())
        m_menu->entries_changed(changed);
}

} // namespace quillmere::platform
