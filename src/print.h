#pragma once
// Printing what the dashboard hands over: its HTML in a window of its own, then the
// system print dialog.

#include <optional>
#include <string>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr const char* kPrintLabel = "print";

// Replaces any print window with one showing `html`, titled `title` ("Print" when there is
// none), and opens the print dialog shortly after it has loaded. The error text when the
// window cannot be made.
[[nodiscard]] std::optional<std::string> print_html(
    platform::App& app, const std::string& html, const std::optional<std::string>& title);

} // namespace quillmere
