#pragma once
// Menus as the shell describes them to the desktop: entries with ids, check entries,
// separators, submenus and the platform's own standard entries.

#include <string>
#include <vector>

namespace quillmere::platform {

enum class MenuItemKind { Entry, Check, Separator, Standard, Submenu };
// Entries the platform provides and carries out itself, on the page or the window. The
// context menu's own act on what was clicked: ReplaceMisspelling puts the entry's label
// in place of the misspelt word.
enum class StandardAction {
    None,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    CloseWindow,
    CopyLinkAddress,
    CopyImage,
    ReplaceMisspelling,
    InspectElement
};

struct MenuItem {
    MenuItemKind kind = MenuItemKind::Entry;
    std::string id;
    std::string label;
    // "Ctrl+," and the like; empty for none.
    std::string accelerator;
    StandardAction standard = StandardAction::None;
    bool checked = false;
    bool enabled = true;
    // The entries of a Submenu.
    std::vector<MenuItem> items;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

} // namespace quillmere::platform
