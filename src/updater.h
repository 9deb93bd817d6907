#pragma once
// Update checks: quietly 15 s after start and then 6 h after each check ends (the timings'
// first_update_check_ms and update_check_pause_ms), or when the user asks. Only an update, or a
// requested check, speaks up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

// Far above any real build; a download past it is refused, not stored.
inline constexpr std::uint64_t kUpdateSizeLimit = 512ull * 1024 * 1024;
// The release manifest names a version, its notes and a signed download per platform: a few
// kilobytes. A longer answer is refused as it arrives, never kept.
inline constexpr std::uint64_t kManifestBodyLimit = 256 * 1024;
// Where the release manifest is, the key its downloads are signed with and how long a
// download may go without a byte (the timings' download_stall_ms), however long it has run: a
// large build on a slow line takes what it takes, a dead connection does not hold the update back.
struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;
    int stall_ms = 0;
};

// An update check from its start until it has ended (after the user's answer and any
// installation). A check asked for meanwhile joins it, so there is one offer, one download
// and one rename. Touched on the UI thread only.
struct UpdateRun {
    enum class Stage { Checking, Offered, Installing };
    Stage stage = Stage::Checking;
    // Its outcome is shown: a requested check started it or joined it while it was checking.
    bool interactive = false;
    std::string version; // the release offered, from Offered on
    // The `done` of the check that started it and of each that joined it, run when it ends.
    std::vector<std::function<void()>> waiting;
};

// What a requested check that joins `run` says: nothing while `run` still reads the manifest,
// since it then reports its own outcome; otherwise that the offer or its installation is
// under way.
[[nodiscard]] std::optional<std::string> joined_check_notice(const UpdateRun& run, std::string_view product);

// The updater section of the configuration; the reason when it is unusable.
[[nodiscard]] std::optional<UpdaterConfig> updater_config(platform::App& app, std::string& error);

// "<os>-<arch>", the manifest's key for this build ("linux-x86_64").
[[nodiscard]] std::string update_target();

// Whether the updater may fetch from `url`: https, or plain http on this machine only (a
// local release server), since anyone on the way could change what plain http carries.
[[nodiscard]] bool release_url_allowed(std::string_view url);

// Why a download whose signature holds must still not be installed, or nothing. Its signed
// trusted comment must read "quillmere <version> <target>" with the manifest's `version`, the
// `target` its entry was looked up for, and a version newer than `running`: the manifest
// itself is unsigned, so only the comment says what the signed file really is.
[[nodiscard]] std::optional<std::string> signed_release_refusal(
    std::string_view trusted_comment, std::string_view version, std::string_view target, std::string_view running);

// The arguments the updated program starts with (after its path): only the lasting switches
// of `args` (this process's, path first), "--notify-trace=…". One-shot ones such as
// "--hidden", deep links, "--check-for-updates" and "--test-…" did their work at this launch.
[[nodiscard]] std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// The question's text: "<product> <version> is ready to install. …" plus the notes
// after an empty line when they hold more than white space.
[[nodiscard]] std::string update_question(
    std::string_view product, std::string_view version, const std::optional<std::string>& notes);

// Every check from now on is skipped: `file`, the administrator's, turned them off.
void turn_off_updates(platform::App& app, std::string file);

// One check; `done` runs when it has ended (after the user's answer and any installation).
// While another check runs, this one joins it and `done` runs when that one ends.
void check_for_updates(platform::App& app, bool interactive, std::function<void()> done = {});

// Checks after 15 s, then 6 h after each check has ended, for the rest of the run.
void update_loop(platform::App& app);

} // namespace quillmere
