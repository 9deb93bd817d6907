#pragma once
// The page's eleven shell commands: one dispatcher decodes the arguments and
// hands each call to the module that owns the behaviour.

#include "ports/page_call.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

// The commands, in the order of the page contract.
[[nodiscard]] const std::vector<std::string_view>& command_names();

// Handles one page call. Returns false when `name` is not a shell command (the
// caller then rejects it as unknown); otherwise answers through `respond`.
bool dispatch_command(platform::App& app, std::string_view name, const nlohmann::json& args, const Responder& respond);

// A call from a page: refused unless its origin may call, unknown names rejected,
// everything else dispatched.
void handle_page_call(platform::App& app, std::string_view name, const nlohmann::json& args, const CallOrigin& origin,
    const Responder& respond);

// Page-facing operations of this module.
[[nodiscard]] nlohmann::ordered_json app_info(platform::App& app);
[[nodiscard]] bool window_focused(platform::App& app);

} // namespace quillmere
