#pragma once
// What a right click in a page landed on, and the menu the shell makes for it.

#include "ports/menu.h"

#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct ContextInfo {
    bool editable = false;
    // Some text is selected; the shell never needs the text itself.
    bool has_selection = false;
    // The link clicked on; empty when none.
    QUrl link;
    bool image = false;
    // The word clicked on when the spelling check flags it, and what the check offers instead.
    std::string misspelled_word;
    std::vector<std::string> suggestions;
    // What the editable field allows at the moment.
    bool can_undo = false;
    bool can_redo = false;
    bool can_cut = false;
    bool can_copy = false;
    bool can_paste = false;
    bool can_select_all = false;
};

struct ContextMenu {
    // Nothing to offer: no menu is shown.
    std::vector<MenuItem> items;
    // Receives the id of the chosen entry unless it is a standard one.
    std::function<void(const std::string& id)> on_activate;
};

using ContextMenuBuilder = std::function<ContextMenu(const ContextInfo& info)>;

} // namespace quillmere::platform
