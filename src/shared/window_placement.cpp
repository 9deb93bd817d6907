/*
 * Reads and writes one window's geometry and state as an entry in a JSON object keyed by window
 * label. Both directions spell out the same keys, so renaming one in the reader needs the same
 * change in the writer. Range limits are applied on reading; the writer stores the numbers as
 * given.
 */
#include "shared/window_placement.h"

#include "shared/json_file.h"

namespace quillmere::platform {

std::optional<WindowPlacement> read_window_placement(const std::string& path, const std::string& label)
{
    const auto all = read_json_object(path);
    const auto it = all.find(label);
    if (it == all.end())
        return std::nullopt;
    const auto& entry = *it;
    // X11 coordinates are 16-bit: anything beyond is a damaged file, not a window.
    const auto field = [&](const char* key, int min) -> std::optional<int> {
        if (const auto value = integer_field(entry, key, min, 32767))
            return static_cast<int>(*value);
        return std::nullopt;
    };
    WindowPlacement placement;
    // A pair is taken whole or not at all: width 800 with height 0 leaves both empty, since the
    // minimum is 1.
    if (const auto w = field("width", 1), h = field("height", 1); w && h)
        placement.width = w, placement.height = h;
    if (const auto x = field("x", -32768), y = field("y", -32768); x && y)
        placement.x = x, placement.y = y;
    placement.maximized = bool_field(entry, "maximized").value_or(false);
    placement.fullscreen = bool_field(entry, "fullscreen").value_or(false);
    return placement;
}

std::optional<std::string> write_window_placement(
    const std::string& path, const std::string& label, const WindowPlacement& placement)
{
    // The other windows' entries are read first because the whole object is written back below.
    auto all = read_json_object(path);
    // Built anew, so a value absent from the placement also disappears from the file.
    auto entry = nlohmann::json::object();
    const auto put = [&](const char* key, const std::optional<int>& value) {
        if (value)
            entry[key] = *value;
    };
    put("x", placement.x);
    put("y", placement.y);
    put("width", placement.width);
    put("height", placement.height);
    entry["maximized"] = placement.maximized;
    entry["fullscreen"] = placement.fullscreen;
    all[label] = entry;
    return write_json_atomic(path, all);
}

} // namespace quillmere::platform
