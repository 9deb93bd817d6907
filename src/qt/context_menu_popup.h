#pragma once
// The page's context menu: the engine's request as the shell reads it, and the shell's
// entries shown as a menu at the click.

#include "ports/context_menu.h"

class QMainWindow;
class QPoint;
class QWebEngineContextMenuRequest;
class QWebEngineView;

namespace quillmere::platform {

[[nodiscard]] ContextInfo context_info(const QWebEngineContextMenuRequest& request);

// Pops `menu` up at `global` over `window`. Tests find it by its object name
// "context-menu" and each entry by its id.
void show_context_menu(QMainWindow& window, QWebEngineView& view, ContextMenu menu, const QPoint& global);

} // namespace quillmere::platform
