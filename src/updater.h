#pragma once
// Update checks: quietly 15 s after start and then 6 h after each check ends, or
// when the user asks. Only an update, or a requested check, speaks up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr int kFirstUpdateCheckMs = 15 * 1000;
inline constexpr int kUpdateCheckPauseMs = 6 * 60 * 60 * 1000;

// Where the release manifest is and the key its downloads are signed with.
struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;
};

// The updater section of the configuration; the reason when it is unusable.
[[nodiscard]] std::optional<UpdaterConfig> updater_config(platform::App& app, std::string& error);

// "<os>-<arch>", the manifest's key for this build ("linux-x86_64").
[[nodiscard]] std::string update_target();

// The question's text: "<product> <version> is ready to install. …" plus the notes
// after an empty line when they hold more than white space.
[[nodiscard]] std::string update_question(
    std::string_view product, std::string_view version, const std::optional<std::string>& notes);

// One check; `done` runs when it has ended (after the user's answer and any installation).
void check_for_updates(platform::App& app, bool interactive, std::function<void()> done = {});

// Checks after 15 s, then 6 h after each check has ended, for the rest of the run.
void update_loop(platform::App& app);

} // namespace quillmere
