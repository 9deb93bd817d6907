#pragma once
// The tray menu's entries as the GTK build keeps them: the port's entries, each with the
// number the desktop's menu protocol knows it by, and the changes the shell makes to them.
// Both kinds of tray draw from it: the exported dbusmenu and the XEmbed icon's GtkMenu.

#include "ports/menu.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct TrayEntry {
    // Unique for the menu's life; 0 is the root.
    std::int32_t number = 0;
    MenuItem item;
};

class TrayMenuModel {
public:
    explicit TrayMenuModel(const std::vector<MenuItem>& items);

    [[nodiscard]] const std::vector<TrayEntry>& entries() const { return m_entries; }
    // Grows with every insertion or removal: the layout the desktop may have to fetch again.
    [[nodiscard]] std::uint32_t revision() const { return m_revision; }
    [[nodiscard]] const TrayEntry* by_number(std::int32_t number) const;
    [[nodiscard]] const TrayEntry* by_id(const std::string& id) const;

    // Each returns the error text when the menu cannot do it, as the port says.
    std::optional<std::string> set_entry(const std::string& id, const std::string& label, bool enabled);
    std::optional<std::string> insert(std::size_t position, const MenuItem& item);
    std::optional<std::string> remove(const std::string& id);
    // Sets the check mark of the check entries `id`; the numbers of those whose mark changed.
    std::vector<std::int32_t> set_checked(const std::string& id, bool checked);
    // A click on entry `number`: the id to hand on, with a check entry's mark already turned,
    // as a desktop's own menus do before anyone hears of it; nothing for a separator, a
    // disabled entry or a number the menu does not have.
    std::optional<std::string> click(std::int32_t number);

private:
    TrayEntry* find(const std::string& id);

    std::vector<TrayEntry> m_entries;
    std::int32_t m_next = 1;
    std::uint32_t m_revision = 1;
};

} // namespace quillmere::platform
