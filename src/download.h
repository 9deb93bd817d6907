#pragma once
// Downloads of the dashboard: saved straight into the Downloads folder under a cleaned,
// unique name, with a notification when each ends and the launcher's progress meanwhile.

#include "guarded.h"
#include "ports/window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

// The downloads under way, by id: the path each was promised and how far it has come.
struct RunningDownload {
    std::string path;
    std::int64_t received = 0;
    std::int64_t total = -1;
};

struct RunningDownloads {
    std::map<std::uint32_t, RunningDownload> by_id;
    // The launcher's progress as last shown, in whole percent; -1 for none.
    int shown_percent = -1;
};

struct DownloadState {
    // Each download's URL → the path chosen when it started.
    Guarded<std::map<std::string, std::string>> paths;
    Guarded<RunningDownloads> running;
};

// The file name a download starts from: the engine's suggestion, else the URL path's last
// segment as written, else "download".
[[nodiscard]] std::string suggested_download_name(std::string_view suggested, const QUrl& url);

// White space (Unicode's, no-break spaces too) is trimmed at both ends, `"*/:<>?\|` become "_",
// then leading dots go; "download" when nothing is left.
[[nodiscard]] std::string download_name(std::string_view name);

// folder/name, or "stem (n).ext" for n = 2…999 (split at the last dot), whichever is first
// not `taken`; nothing when all are.
[[nodiscard]] std::optional<std::string> unique_download_path(
    const std::string& folder, const std::string& name, const std::function<bool(const std::string& path)>& taken);

// The main window's download handlers.
[[nodiscard]] std::optional<std::string> handle_download_start(
    platform::App& app, const platform::DownloadStart& start);
void handle_download_progress(platform::App& app, const platform::DownloadProgress& progress);
void handle_download_end(platform::App& app, const platform::DownloadEnd& end);

} // namespace quillmere
