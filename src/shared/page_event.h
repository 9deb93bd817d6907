#pragma once
// The script by which a window fires one of the shell's events in its page.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

// Fires the window event `event` with `detail` (null: none), but only in a top document whose
// origin, as the page names its own (a blob: document's is its maker's), is one of `origins`.
// Any other document that is there when the script arrives hears nothing.
[[nodiscard]] std::string page_event_script(
    std::string_view event, const nlohmann::json& detail, const std::vector<std::string>& origins);

} // namespace quillmere::platform
