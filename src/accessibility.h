#pragma once
// The pages' accessibility tree follows the desktop: on while a screen reader or other assistive
// technology runs (and from the moment one starts), off otherwise, since it costs memory and
// CPU. The user can turn it on for good ("accessibility": "on" in settings.json, or
// --accessibility at launch) for a tool that does not announce itself, or off ("off").

#include "ports/assistive_tech.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr std::string_view kAccessibilityKey = "accessibility";
inline constexpr std::string_view kAccessibilitySwitch = "--accessibility";

enum class AccessibilityChoice { Automatic, OnBySwitch, OnBySetting, OffBySetting };

// The user's choice: the switch wins, then the setting ("on" / "off"; anything else follows the desktop).
[[nodiscard]] AccessibilityChoice accessibility_choice(const nlohmann::json* setting, bool switch_given);

struct AccessibilityDecision {
    bool on = false;
    // Why, for the log: "a screen reader is running", "turned on in settings.json", …
    std::string reason;

    bool operator==(const AccessibilityDecision&) const = default;
};

// Whether the pages get an accessibility tree, given the choice and what the desktop says.
[[nodiscard]] AccessibilityDecision decide_accessibility(
    AccessibilityChoice choice, const platform::AssistiveTechStatus& status);

// Applies the user's choice now and follows the desktop from then on.
void start_accessibility(platform::App& app, const std::vector<std::string>& args);

} // namespace quillmere
