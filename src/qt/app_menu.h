#pragma once
// The main window's menu bar built from the shell's description.

#include "ports/menu.h"

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QWebEnginePage;

namespace quillmere::platform {

// Carries out a standard entry on `page` (editing, the clicked link or image) or on `window`.
void run_standard(QMainWindow& window, QWebEnginePage& page, StandardAction action);

// An entry or check entry of `menu`, placed before `before` (at the end when null), whose
// activation calls `on_activate` with its id; the id is also its object name.
QAction* insert_menu_action(
    QMenu& menu, QAction* before, const MenuItem& item, const std::function<void(const std::string& id)>& on_activate);

// Builds the bar of `window`; entries with ids call `on_activate`, standard entries act
// on `page` (editing) or on the window.
void install_menu_bar(QMainWindow& window, QWebEnginePage& page, const std::vector<Submenu>& menus,
    std::function<void(const std::string& id)> on_activate);

} // namespace quillmere::platform
