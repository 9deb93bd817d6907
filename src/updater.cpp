#include "updater.h"

#include "config.h"
#include "install.h"
#include "log.h"
#include "manifest.h"
#include "platform/app.h"
#include "platform/os.h"
#include "semver.h"
#include "url.h"

#include <QSysInfo>

#include <algorithm>
#include <cctype>
#include <memory>

namespace quillmere {
namespace {

// The artifact may be large and the line slow; the manifest is small.
constexpr int kManifestTimeLimitMs = 30 * 1000;
constexpr int kDownloadTimeLimitMs = 15 * 60 * 1000;

struct Found {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

using Done = std::shared_ptr<std::function<void()>>;

void finish(const Done& done)
{
    if (*done)
        (*done)();
}

void show_dialog(platform::App& app, platform::DialogKind kind, const std::string& text)
{
    app.show_message(kind, app.config().product(), text, "OK", nullptr);
}

platform::HttpRequest get(platform::App& app, const std::string& url, int time_limit_ms)
{
    platform::HttpRequest request;
    request.url = url;
    request.user_agent = install_user_agent(app.config().version, platform::os_name());
    request.timeout_ms = time_limit_ms;
    return request;
}

// The body of a successful answer, or the reason there is none.
std::optional<std::string> failure_of(const platform::HttpResult& result)
{
    if (const auto* failure = std::get_if<std::string>(&result))
        return *failure;
    const auto status = std::get<platform::HttpResponse>(result).status;
    if (status < 200 || status > 299)
        return format("the release server answered {}", status);
    return std::nullopt;
}

void install(platform::App& app, const UpdaterConfig& config, const Found& update, const Done& done)
{
    const auto failed = [&app, done](const std::string& error) {
        log::warn(log::target::updater, "update failed: {}", error);
        show_dialog(app, platform::DialogKind::Error, "The update could not be installed.\n" + error);
        finish(done);
    };
    app.http().send(get(app, update.url, kDownloadTimeLimitMs),
        [&app, config, update, done, failed](platform::HttpResult result) {
            if (auto error = failure_of(result)) {
                failed("download failed: " + *error);
                return;
            }
            const auto& artifact = std::get<platform::HttpResponse>(result).body;
            if (auto error = app.installer().install(artifact, config.public_key, update.signature)) {
                failed(*error);
                return;
            }
            log::info(log::target::updater, "update to {} installed; restarting", update.version);
            app.installer().restart();
        });
}

void offer(platform::App& app, const UpdaterConfig& config, const Found& update, const Done& done)
{
    const auto product = app.config().product();
    app.ask("Update to " + product + " " + update.version, update_question(product, update.version, update.notes),
        "Restart now", "Later", [&app, config, update, done](bool accepted) {
            if (!accepted) {
                finish(done);
                return;
            }
            install(app, config, update, done);
        });
}

// The pause starts when a check has ended, so an unanswered question holds the next one back.
void schedule_update_check(platform::App& app, int delay_ms)
{
    app.run_after(delay_ms, [&app] {
        check_for_updates(app, false, [&app] { schedule_update_check(app, kUpdateCheckPauseMs); });
    });
}

} // namespace

std::optional<UpdaterConfig> updater_config(platform::App& app, std::string& error)
{
    const auto& plugins = app.config().plugins;
    const auto section = plugins.find("updater");
    if (section == plugins.end() || !section->is_object()) {
        error = "no updater configuration";
        return std::nullopt;
    }
    const auto endpoints = section->find("endpoints");
    const auto pubkey = section->find("pubkey");
    if (endpoints == section->end() || !endpoints->is_array() || endpoints->empty() ||
        !endpoints->front().is_string()) {
        error = "no release endpoint configured";
        return std::nullopt;
    }
    const auto endpoint = parse_absolute_url(endpoints->front().get<std::string>());
    if (!endpoint || (endpoint->scheme() != u"https" && endpoint->scheme() != u"http")) {
        error = "the release endpoint is not an http(s) URL";
        return std::nullopt;
    }
    if (pubkey == section->end() || !pubkey->is_string() || pubkey->get<std::string>().empty()) {
        error = "no update public key configured";
        return std::nullopt;
    }
    if (auto reason = app.installer().unavailable_reason()) {
        error = *reason;
        return std::nullopt;
    }
    return UpdaterConfig{url_text(*endpoint), pubkey->get<std::string>()};
}

std::string update_target()
{
    return std::string(platform::os_name()) + "-" + QSysInfo::buildCpuArchitecture().toStdString();
}

std::string update_question(
    std::string_view product, std::string_view version, const std::optional<std::string>& notes)
{
    auto text = std::string(product) + " " + std::string(version) + " is ready to install. The app restarts to finish.";
    const bool has_notes = notes && std::any_of(notes->begin(), notes->end(), [](unsigned char c) {
        return !std::isspace(c);
    });
    if (has_notes)
        text += "\n\n" + *notes;
    return text;
}

void check_for_updates(platform::App& app, bool interactive, std::function<void()> on_done)
{
    const auto done = std::make_shared<std::function<void()>>(std::move(on_done));
    const auto product = app.config().product();
    std::string error;
    const auto config = updater_config(app, error);
    if (!config) {
        log::warn(log::target::updater, "updater unavailable: {}", error);
        if (interactive)
            show_dialog(app, platform::DialogKind::Warning, "Updates are not available in this build.\n" + error);
        finish(done);
        return;
    }
    app.http().send(get(app, config->endpoint, kManifestTimeLimitMs),
        [&app, interactive, config = *config, product, done](platform::HttpResult result) {
            const auto failed = [&](const std::string& error) {
                log::warn(log::target::updater, "update check failed: {}", error);
                if (interactive)
                    show_dialog(app, platform::DialogKind::Warning, "Couldn't check for updates.\n" + error);
                finish(done);
            };
            if (auto error = failure_of(result)) {
                failed(*error);
                return;
            }
            const auto& response = std::get<platform::HttpResponse>(result);
            std::optional<Found> update;
            if (response.status != 204) {
                auto manifest = parse_manifest(response.body, update_target());
                if (const auto* error = std::get_if<std::string>(&manifest)) {
                    failed(*error);
                    return;
                }
                auto& release = std::get<ReleaseManifest>(manifest);
                if (is_update(release.version, app.config().version))
                    update = Found{release.version, release.notes, release.url, release.signature};
            }
            if (!update) {
                log::info(log::target::updater, "up to date");
                if (interactive)
                    show_dialog(app, platform::DialogKind::Info,
                        product + " " + app.config().version + " is up to date.");
                finish(done);
                return;
            }
            log::info(log::target::updater, "update available: {}", update->version);
            offer(app, config, *update, done);
        });
}

void update_loop(platform::App& app)
{
    schedule_update_check(app, kFirstUpdateCheckMs);
}

} // namespace quillmere
