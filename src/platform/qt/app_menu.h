#pragma once
// The main window's menu bar built from the shell's description.

#include "platform/menu.h"

#include <functional>
#include <string>
#include <vector>

class QMainWindow;
class QWebEnginePage;

namespace quillmere::platform {

// Builds the bar of `window`; entries with ids call `on_activate`, standard entries act
// on `page` (editing) or on the window.
void install_menu_bar(QMainWindow& window, QWebEnginePage& page, const std::vector<Submenu>& menus,
    std::function<void(const std::string& id)> on_activate);

} // namespace quillmere::platform
