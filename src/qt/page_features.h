#pragma once
// What a page may ask of its window beyond plain browsing: devices and other permissions
// (answered by the shell) and showing an element full screen; the clipboard is page_clipboard's.

#include "ports/window.h"

class QMainWindow;
class QWebEnginePage;

namespace quillmere::platform {

// Every permission request of `page` goes to `handler` and is answered; without a handler,
// or for a feature the shell does not know, it is denied at once.
void answer_permission_requests(QWebEnginePage& page, decltype(WindowHandlers::on_permission_request) handler);

// An element the page puts full screen fills the screen, without the menu bar; leaving it,
// by Escape or by the page, brings the window back as it was, and a window the window manager
// brings back takes the page out of full screen too.
void allow_full_screen(QMainWindow& window, QWebEnginePage& page);

} // namespace quillmere::platform
