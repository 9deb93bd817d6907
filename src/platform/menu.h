#pragma once
// Menus as the shell describes them to the desktop: entries with ids, check entries,
// separators and the platform's own standard entries.

#include <string>
#include <vector>

namespace quillmere::platform {

enum class MenuItemKind { Entry, Check, Separator, Standard };
// Entries the platform provides and carries out itself, on the page or the window.
enum class StandardAction { None, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize, CloseWindow };

struct MenuItem {
    MenuItemKind kind = MenuItemKind::Entry;
    std::string id;
    std::string label;
    // "Ctrl+," and the like; empty for none.
    std::string accelerator;
    StandardAction standard = StandardAction::None;
    bool checked = false;
    bool enabled = true;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

} // namespace quillmere::platform
