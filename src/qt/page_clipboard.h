#pragma once
// Who may write the desktop clipboard from a page: the dashboard's frames on the user's click or
// key press, and the shell's own menu entries. Reading it stays with the user's paste.

#include <string>
#include <vector>

class QWebEnginePage;

namespace quillmere::platform {

// Before the application starts: the scheme frames report their copies on.
void register_clipboard_scheme();

// Script in frames of `origins` (as a page names its own, "https://host[:port]") may write to
// the clipboard on the user's click or key press (copy buttons); what any other frame of `page`
// puts there is taken off again at once.
void allow_clipboard_write(QWebEnginePage& page, const std::vector<std::string>& origins);

// The shell itself copies from the page (a link's address, an image): the page's next write,
// within a moment, is let through.
void expect_shell_copy(QWebEnginePage& page);

} // namespace quillmere::platform
