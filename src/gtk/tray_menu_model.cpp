/*
 * Keeps the menu as a flat ordered list in which each entry gets a number from a counter as it is
 * added; clicks look entries up by number, the shell's changes by id. A change that cannot be made
 * returns an error text and leaves the list as it was. Insertion and removal raise the revision,
 * while label, enabled and check mark changes do not. The lookups return pointers into the list,
 * so do not keep one across an insertion or removal.
 */
#include "gtk/tray_menu_model.h"

#include <algorithm>
#include <utility>

namespace quillmere::platform {

TrayMenuModel::TrayMenuModel(const std::vector<MenuItem>& items)
{
    for (const auto& item : items)
        m_entries.push_back({m_next++, item});
}

const TrayEntry* TrayMenuModel::by_number(std::int32_t number) const
{
    const auto found
        = std::find_if(m_entries.begin(), m_entries.end(), [&](const TrayEntry& e) { return e.number == number; });
    return found == m_entries.end() ? nullptr : &*found;
}

const TrayEntry* TrayMenuModel::by_id(const std::string& id) const
{
    // Separators are passed over whatever their id, so none can be changed or removed by id; of
    // duplicates the first wins.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [&](const TrayEntry& e) { return e.item.kind != MenuItemKind::Separator && e.item.id == id; });
    return found == m_entries.end() ? nullptr : &*found;
}

TrayEntry* TrayMenuModel::find(const std::string& id)
{
    return const_cast<TrayEntry*>(std::as_const(*this).by_id(id));
}

std::optional<std::string> TrayMenuModel::set_entry(const std::string& id, const std::string& label, bool enabled)
{
    auto* entry = find(id);
    if (!entry)
        return "the tray menu has no entry " + id;
    entry->item.label = label;
    entry->item.enabled = enabled;
    return std::nullopt;
}

std::optional<std::string> TrayMenuModel::insert(std::size_t position, const MenuItem& item)
{
    if (position > m_entries.size())
        return "the tray menu has fewer entries than that";
    // Numbers are not reused: with entries 1, 2, 3, removing 2 and inserting at position 1 gives
    // 1, 4, 3. A position equal to the size appends.
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(position), {m_next++, item});
    ++m_revision;
    return std::nullopt;
}

std::optional<std::string> TrayMenuModel::remove(const std::string& id)
{
    auto* entry = find(id);
    if (!entry)
        return "the tray menu has no entry " + id;
    m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
    ++m_revision;
    return std::nullopt;
}

std::vector<std::int32_t> TrayMenuModel::set_checked(const std::string& id, bool checked)
{
    std::vector<std::int32_t> changed;
    // Goes on past the first match, unlike by_id, so check entries sharing an id change together.
    for (auto& entry : m_entries)
        if (entry.item.kind == MenuItemKind::Check && entry.item.id == id && entry.item.checked != checked) {
            entry.item.checked = checked;
            changed.push_back(entry.number);
        }
    return changed;
}

std::optional<std::string> TrayMenuModel::click(std::int32_t number)
{
    auto* entry = const_cast<TrayEntry*>(by_number(number));
    if (!entry || entry->item.kind == MenuItemKind::Separator || !entry->item.enabled)
        return std::nullopt;
    if (entry->item.kind == MenuItemKind::Check)
        entry->item.checked = !entry->item.checked;
    return entry->item.id;
}

} // namespace quillmere::platform
