/*
 * Follows each download from start to end. The start handler cleans the name, picks a free path in
 * the downloads folder and records it twice, by id for progress and by URL for the end; progress
 * events update the byte counts by id; the end handler drops the id, works out the name to show
 * and notifies. Both records live in DownloadState and are reached through with(). Without that
 * state a start is refused, progress is ignored, and an end still notifies.
 */
#include "download.h"

#include "ports/log.h"
#include "notification.h"
#include "ports/app.h"
#include "module_state.h"
#include "text.h"
#include "url.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillmere {
namespace {

constexpr std::string_view kReplaced = "\"*/:<>?\\|";
constexpr int kMaxCopies = 999;

std::string file_name_of(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

bool exists(const std::string& path)
{
    // The error_code overload does not throw. A failure other than "not found", such as a folder
    // that may not be searched, gives another file type, so the name counts as occupied.
    std::error_code error;
    // A dangling link still occupies the name.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

void notify_end(platform::App& app, bool ok, const std::string& name)
{
    show_notification(app, ok ? "Saved to Downloads" : "Download failed",
        ok ? name : format("{} could not be saved.", name), false, std::nullopt, std::nullopt, nullptr);
}

// The launcher's bar: the bytes of every running download over the sizes known so far.
void show_progress(platform::App& app, RunningDownloads& running)
{
    // -1 means that no download is running and takes the bar away; 0 still shows one.
    int percent = -1;
    if (!running.by_id.empty()) {
        std::int64_t received = 0, total = 0;
        // Downloads of unknown size are left out of both sums. Capping `received` at the announced
        // size keeps one that delivers more than it announced from hiding what the others still
        // lack.
        for (const auto& [id, download] : running.by_id)
            if (download.total > 0) {
                received += std::min(download.received, download.total);
                total += download.total;
            }
        // For example, 50 of 200 bytes and 30 of 100 give 80 * 100 / 300 = 26, as the division
        // drops the fraction. With no size known yet, the result is 0, which also avoids dividing
        // by zero.
        percent = total > 0 ? static_cast<int>(received * 100 / total) : 0;
    }
    // A bar moves in whole percent: a fast download must not flood the bus.
    if (percent == running.shown_percent)
        return;
    running.shown_percent = percent;
    app.launcher().show_progress(percent < 0 ? std::nullopt : std::optional<double>(percent / 100.0));
}

} // namespace

std::string suggested_download_name(std::string_view suggested, const QUrl& url)
{
    if (!suggested.empty() && suggested != "/")
        return std::string(suggested);
    // The path stays percent-encoded, so an escaped slash does not split a segment: "/files/a%2Fb"
    // gives "a%2Fb".
    const auto path = url.path(QUrl::FullyEncoded).toStdString();
    const auto segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // A path ending in a slash, or an empty one, has no last segment.
    return segment.empty() ? "download" : segment;
}

std::string download_name(std::string_view name)
{
    std::string out(trim_white_space(name));
    // Replacing the slashes keeps the result a single path component: "../x" becomes ".._x" here
    // and "_x" once the leading dots are gone.
    std::replace_if(
        out.begin(), out.end(), [](char c) { return kReplaced.find(c) != std::string_view::npos; }, '_');
    // After the trim: a space before ".env" must not keep the file hidden.
    out.erase(0, out.find_first_not_of('.'));
    // A name made only of dots is emptied by the erase, since npos there covers the whole string,
    // so ".." ends up as "download".
    return out.empty() ? "download" : out;
}

std::optional<std::string> unique_download_path(
    const std::string& folder, const std::string& name, const std::function<bool(const std::string&)>& taken)
{
    const auto in_folder = [&](const std::string& file) { return (std::filesystem::path(folder) / file).string(); };
    if (!taken(in_folder(name)))
        return in_folder(name);
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz". A name without a
    // dot gets the number at its end.
    const auto dot = name.rfind('.');
    const auto stem = dot == std::string::npos ? name : name.substr(0, dot);
    const auto extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 2; n <= kMaxCopies; ++n) {
        auto candidate = in_folder(format("{} ({}){}", stem, n, extension));
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> handle_download_start(platform::App& app, const platform::DownloadStart& start)
{
    auto* state = state_of<DownloadState>(app);
    const auto name = download_name(suggested_download_name(start.suggested_name, start.url));
    const auto folder = app.downloads_folder();
    const auto url = url_text(start.url);
    std::optional<std::string> path;
    if (state) {
        // Chosen and promised in one step: two downloads under way never share a path.
        state->running.with([&](RunningDownloads& running) {
            // The disk alone is not enough: a path promised to a running download may not exist as
            // a file yet, so the promised paths are compared too.
            path = unique_download_path(folder, name, [&](const std::string& candidate) {
                return exists(candidate)
                    || std::any_of(running.by_id.begin(), running.by_id.end(),
                        [&](const auto& entry) { return entry.second.path == candidate; });
            });
            // The new entry's total starts at -1, so the progress sums skip it until a size is
            // reported.
            if (path)
                running.by_id[start.id] = RunningDownload{*path};
            show_progress(app, running);
        });
    }
    // No path means either that every numbered name was taken or that there is no DownloadState to
    // record one in.
    if (!path) {
        // Never over an existing file.
        log::warn(log::target::window, "download {}: no free name for {} in {}", url, name, folder);
        notify_end(app, false, name);
        return std::nullopt;
    }
    log::info(log::target::window, "download {} → {}", url, *path);
    // `state` is not null here, because `path` is only ever set when it was found.
    state->paths.with([&](auto& paths) { paths[url] = *path; });
    return path;
}

void handle_download_progress(platform::App& app, const platform::DownloadProgress& progress)
{
    if (auto* state = state_of<DownloadState>(app))
        state->running.with([&](RunningDownloads& running) {
            const auto it = running.by_id.find(progress.id);
            // Progress for an id that was never recorded, or has already ended, is dropped and
            // does not create an entry.
            if (it == running.by_id.end())
                return;
            it->second.received = progress.received;
            it->second.total = progress.total;
            show_progress(app, running);
        });
}

void handle_download_end(platform::App& app, const platform::DownloadEnd& end)
{
    auto* state = state_of<DownloadState>(app);
    auto path = end.path;
    if (state) {
        // Without a path in the event, the one remembered at the start is used and removed. The
        // key must be made with url_text on both sides, or the lookup misses.
        if (!path)
            path = state->paths.with([&](auto& paths) -> std::optional<std::string> {
                const auto it = paths.find(url_text(end.url));
                if (it == paths.end())
                    return std::nullopt;
                auto remembered = it->second;
                paths.erase(it);
                return remembered;
            });
        // The entry goes whether the download succeeded or not, which frees its path for later
        // names; removing the last one clears the launcher's bar.
        state->running.with([&](RunningDownloads& running) {
            running.by_id.erase(end.id);
            show_progress(app, running);
        });
    }
    // If no path is known either way, the notification speaks of "file".
    const auto name = path ? file_name_of(*path) : std::string();
    notify_end(app, end.ok, name.empty() ? "file" : name);
}

} // namespace quillmere
