#pragma once
// Printing a web view's page as the engine lays it out for paper: text stays text, never a
// picture of the screen.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace quillmere::platform {

using PrintDone = std::function<void(std::optional<std::string> error)>;

// Opens the system print dialog over `parent` without blocking anything and prints `view` with
// what the user picked there (remembered for the view's next print). `done` learns the error
// text of a failed print; it does not run when the user cancels.
void print_with_dialog(GtkWindow* parent, WebKitWebView* view, PrintDone done);

// Prints `view` straight to the PDF file `path`, no dialog; `done` runs once it is written.
void print_to_pdf(WebKitWebView* view, const std::string& path, PrintDone done);

} // namespace quillmere::platform
