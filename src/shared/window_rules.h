#pragma once
// What every adapter checks before it makes a window.

#include "ports/window.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// Why `options` cannot make a window (`label_taken`: one with its label is there); nothing when it can.
[[nodiscard]] std::optional<std::string> window_options_error(const WindowOptions& options, bool label_taken);

// Whether the pages of the window `label` may call the shell.
[[nodiscard]] bool is_calling_window(const std::vector<std::string>& calling_windows, const std::string& label);

} // namespace quillmere::platform
