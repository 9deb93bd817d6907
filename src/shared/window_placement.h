#pragma once
// Each window's size, position, maximised and full-screen state, kept in one file
// (".window-state.json") under the window's label; visibility is never remembered.

#include <optional>
#include <string>

namespace quillmere::platform {

struct WindowPlacement {
    // The normal geometry, also of a maximised or full-screen window, so that it comes back to
    // its old size when restored. Absent where the file has none or a damaged one.
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const WindowPlacement&) const = default;
};

// What the file at `path` keeps for `label`; nothing without an entry. A size needs both its
// width and height, a position both x and y; each beyond X11's 16-bit coordinates counts as none.
[[nodiscard]] std::optional<WindowPlacement> read_window_placement(const std::string& path, const std::string& label);

// Keeps `placement` for `label` beside the other windows' entries; the error text when the file
// cannot be written.
std::optional<std::string> write_window_placement(
    const std::string& path, const std::string& label, const WindowPlacement& placement);

} // namespace quillmere::platform
