#pragma once
// The shell's own message and question boxes: never modal, over `parent` (transient for it)
// when one is given, gone once answered.

#include "ports/app.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quillmere::platform {

// One button, which Esc and the title bar's close also stand for.
void show_message_dialog(GtkWindow* parent, DialogKind kind, const std::string& title, const std::string& text,
    const std::string& button, std::function<void()> on_dismissed);

// Two buttons; `on_answer` learns whether the first was chosen (Esc and the close button decline).
// The returned function closes the question unanswered while it is open.
std::function<void()> ask_question(GtkWindow* parent, const std::string& title, const std::string& text,
    const std::string& accept, const std::string& decline, std::function<void(bool accepted)> on_answer);

// A dialog of the shell's: transient for `parent`, destroyed with it, raised and given the
// keyboard; once answered it hands the keyboard back to `parent`.
void present_dialog(GtkWindow* parent, GtkDialog* dialog);

} // namespace quillmere::platform
