/*
 * Decides whether web pages build their accessibility support, and keeps that decision current
 * while the shell runs. The command-line switch and the stored setting are reduced to one choice
 * at start; that choice and the desktop's latest status then give a decision with its reason. Each
 * status the desktop reports runs through the same decision again, but only a changed result
 * reaches the engine and the log.
 */
#include "accessibility.h"

#include "ports/app.h"
#include "ports/log.h"
#include "ports/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>

namespace quillmere {

// The switch wins over the setting. A missing setting, a value that is not a string, or any string
// but "on" and "off" means automatic.
AccessibilityChoice accessibility_choice(const nlohmann::json* setting, bool switch_given)
{
    if (switch_given)
        return AccessibilityChoice::OnBySwitch;
    if (setting && setting->is_string()) {
        if (*setting == "on")
            return AccessibilityChoice::OnBySetting;
        if (*setting == "off")
            return AccessibilityChoice::OffBySetting;
    }
    return AccessibilityChoice::Automatic;
}

// The status matters for the automatic choice only, so callers with a fixed choice may pass an
// empty one.
AccessibilityDecision decide_accessibility(AccessibilityChoice choice, const platform::AssistiveTechStatus& status)
{
    switch (choice) {
    case AccessibilityChoice::OnBySwitch:
        return {true, "turned on with --accessibility"};
    case AccessibilityChoice::OnBySetting:
        return {true, "turned on in settings.json"};
    case AccessibilityChoice::OffBySetting:
        return {false, "turned off in settings.json"};
    case AccessibilityChoice::Automatic:
        break;
    }
    // Tested before the general flag so that the log names the more specific reason.
    if (status.screen_reader)
        return {true, "a screen reader is running"};
    if (status.active)
        return {true, "assistive technology is running"};
    return {false, "no assistive technology is running"};
}

namespace {

void apply(platform::App& app, const AccessibilityDecision& decision, std::optional<bool>& applied)
{
    // An empty optional equals neither true nor false, so the first decision always goes through.
    if (applied == decision.on)
        return;
    applied = decision.on;
    app.assistive_tech().set_page_accessibility(decision.on);
    log::info(log::target::accessibility, "page accessibility {}: {}", decision.on ? "on" : "off", decision.reason);
}

} // namespace

void start_accessibility(platform::App& app, const std::vector<std::string>& args)
{
    const bool switch_given = std::find(args.begin(), args.end(), kAccessibilitySwitch) != args.end();
    std::optional<nlohmann::json> setting;
    if (const auto store = app.open_store(kSettingsFile))
        setting = store->get(kAccessibilityKey);
    const auto choice = accessibility_choice(setting ? &*setting : nullptr, switch_given);

    // Shared with the watch callback, which can run after this function has returned. The
    // automatic branch leaves it empty, so the first answer is applied and logged even if it is
    // "off".
    auto applied = std::make_shared<std::optional<bool>>();
    // Until the desktop has answered, nothing is built that nobody may read.
    if (choice != AccessibilityChoice::Automatic)
        apply(app, decide_accessibility(choice, {}), *applied);
    else
        app.assistive_tech().set_page_accessibility(false);
    // The callback holds app by reference, so app must outlive the watch.
    app.assistive_tech().watch([&app, choice, applied](platform::AssistiveTechStatus status) {
        apply(app, decide_accessibility(choice, status), *applied);
    });
}

} // namespace quillmere
