#pragma once
// The push registration state. Push needs a platform service this build does not
// have, so the state stays "unavailable"; the page, the `push_registration` command
// and "--test-push-token=" still see the full record.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace quillmere {
namespace platform {
class App;
}

struct PushUnavailable { };
struct PushPending { };
struct PushRegistered {
    std::string token;
    std::string environment;
};
struct PushFailed {
    std::string error;
};
using PushState = std::variant<PushUnavailable, PushPending, PushRegistered, PushFailed>;

// The snapshot that leaves the shell: "state", then "token", "bundleId", "environment"
// or "error" where the state has them.
[[nodiscard]] nlohmann::ordered_json push_snapshot(const PushState& state, std::string_view bundle_id);
[[nodiscard]] nlohmann::ordered_json push_registration(platform::App& app);

inline constexpr const char* kPushEvent = "quillmere:push";

// Set-up step: says once that push is unavailable (log line and trace event).
void start_push(platform::App& app);
// Page-load step: tells the main window's page the current snapshot ("quillmere:push"; the
// bootstrap object's `push` follows it).
void announce_push(platform::App& app);
// "--test-push-token=<path>": the snapshot, indented, written to `path`.
void write_push_snapshot(platform::App& app, const std::string& path);

} // namespace quillmere
