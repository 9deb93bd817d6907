/*
 * Checks for a newer release, offers it, then downloads, verifies and installs it and restarts the
 * app. Each check is an UpdateRun held in the app's state, and a check asked for meanwhile joins
 * that run instead of starting its own. Control passes through callbacks: the manifest answer
 * leads to the question, a yes to the download, and the finished download to the signature check
 * and commit. A run that ends without installing goes through `finish`, which frees the slot and
 * calls those waiting. The background loop relies on that call to set its next timer.
 */
#include "updater.h"

#include "config.h"
#include "guarded.h"
#include "install.h"
#include "ports/log.h"
#include "manifest.h"
#include "module_state.h"
#include "ports/app.h"
#include "host_os.h"
#include "semver.h"
#include "text.h"
#include "url.h"

#include <QSysInfo>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace quillmere {
namespace {

using Run = std::shared_ptr<UpdateRun>;

// The run is a shared pointer because the pending callbacks hold it too; clearing the slot here
// does not destroy a run they still use.
struct UpdaterState {
    // The check under way; none between checks.
    Guarded<Run> run;
    // The administrator's file that turned update checks off; empty while they are on.
    Guarded<std::string> turned_off_by;
};

// The administrator's file that turned update checks off; nothing while they are on.
std::optional<std::string> turned_off_by(platform::App& app)
{
    // An empty file name stands for "on", so a missing state also reads as updates being on.
    const auto* state = state_of<UpdaterState>(app);
    auto file = state ? state->turned_off_by.get() : std::string();
    return file.empty() ? std::nullopt : std::optional(std::move(file));
}

// Ends `run`: the next check starts afresh, and every check that joined it ends with it.
void finish(platform::App& app, const Run& run)
{
    // The slot is cleared before the callbacks run, so one that starts a new check at once does
    // not join the run that is just ending. The comparison keeps a late `finish` from clearing a
    // different run.
    if (auto* state = state_of<UpdaterState>(app))
        state->run.with([&run](Run& current) {
            if (current == run)
                current.reset();
        });
    // The list is taken out of the run first, so each callback is called once even if `finish` is
    // reached again. A check may be asked for without a callback, hence the test for an empty one.
    for (auto& done : std::exchange(run->waiting, {}))
        if (done)
            done();
}

void show_dialog(platform::App& app, platform::DialogKind kind, const std::string& text)
{
    app.show_message(kind, app.config().product(), text, "OK", nullptr);
}

// Every URL the updater would fetch passes here, redirects included; a refusal has its own line.
bool admit(const std::string& url)
{
    if (release_url_allowed(url))
        return true;
    log::warn(log::target::updater, "release URL refused, not https: {}", url);
    return false;
}

// Shared by the manifest and the download. Passing `admit` on covers redirects only, so callers
// put the first URL through it themselves, and they also set their own time limits.
platform::HttpRequest get(platform::App& app, const std::string& url)
{
    platform::HttpRequest request;
    request.url = url;
    request.user_agent = install_user_agent(app.config().version, os_name());
    request.redirect_allowed = admit;
    return request;
}

std::string stage_text(const UpdateRun& run)
{
    switch (run.stage) {
    case UpdateRun::Stage::Checking:
        return "checking";
    case UpdateRun::Stage::Offered:
        return "offering " + run.version;
    case UpdateRun::Stage::Installing:
        return "installing " + run.version;
    }
    return {};
}

// A check asked for while `run` is under way ends with it instead of offering and staging a
// second copy, whose rename could race the first.
void join(platform::App& app, UpdateRun& run, bool interactive, std::function<void()> done)
{
    log::info(log::target::updater, "update check already under way ({}); joining it", stage_text(run));
    // Quiet checks are queued as well: the background loop would stop for good if its callback
    // were dropped here.
    run.waiting.push_back(std::move(done));
    if (!interactive)
        return;
    // No notice means the run is still checking. Marking it interactive makes its result appear in
    // a dialog, as if the user had started it.
    if (auto notice = joined_check_notice(run, app.config().product()))
        show_dialog(app, platform::DialogKind::Info, *notice);
    else
        run.interactive = true;
}

// The body of a successful answer, or the reason there is none.
std::optional<std::string> failure_of(const platform::HttpResult& result)
{
    // The result holds either an error text or a response, so the get below is reached only with a
    // response. Any status from 200 to 299 passes, 204 included.
    if (const auto* failure = std::get_if<std::string>(&result))
        return *failure;
    const auto status = std::get<platform::HttpResponse>(result).status;
    if (status < 200 || status > 299)
        return format("the release server answered {}", status);
    return std::nullopt;
}

// Carries out an accepted update: prepare the file, download into it, commit it against the
// signature, restart. Each step starts only when the one before has succeeded, and every failure
// goes through `failed`, which also ends the run.
void install(platform::App& app, const UpdaterConfig& config, const ReleaseManifest& update, const Run& run)
{
    run->stage = UpdateRun::Stage::Installing;
    // Copied into the later callbacks, so it holds `run` by value to keep it alive until the
    // download and commit are over.
    const auto failed = [&app, run](const std::string& error) {
        log::warn(log::target::updater, "update failed: {}", error);
        show_dialog(app, platform::DialogKind::Error, "The update could not be installed.\n" + error);
        finish(app, run);
    };
    auto staged = app.installer().stage();
    if (const auto* error = std::get_if<std::string>(&staged))
        return failed(*error);
    // Streamed to the file beside the program and hashed on the way; the UI thread only
    // hands it on and restarts.
    auto file = std::get<std::shared_ptr<platform::StagedUpdate>>(std::move(staged));
    auto request = get(app, update.url);
    // A download may take long on a slow line, so it is bounded by how long it stalls and not by
    // its total time.
    request.timeout_ms = 0;
    request.stall_timeout_ms = config.stall_ms;
    app.http().fetch(
        request, kUpdateSizeLimit, file, [&app, config, update, failed, file](platform::HttpResult result) {
            if (auto error = failure_of(result))
                return failed("download failed: " + *error);
            // The comment is compared with the version and target from the manifest and with the
            // running version. The values are copied in, so the check does not depend on the
            // enclosing callback's captures.
            const auto check
                = [version = update.version, target = update.target, running = app.config().version](
                      const std::string& comment) { return signed_release_refusal(comment, version, target, running); };
            file->commit(
                config.public_key, update.signature, check, [&app, update, failed](std::optional<std::string> error) {
                    if (error)
                        return failed(*error);
                    // The run is not finished on success. It stays in the Installing stage, so a
                    // check asked for before the restart joins it instead of starting another
                    // download.
                    log::info(log::target::updater, "update to {} installed; restarting", update.version);
                    app.installer().restart();
                });
        });
}

// Asks the user about a found release. The version is stored in the run before the question goes
// out, because a check that joins meanwhile names it in its notice and log line.
void offer(platform::App& app, const UpdaterConfig& config, const ReleaseManifest& update, const Run& run)
{
    run->stage = UpdateRun::Stage::Offered;
    run->version = update.version;
    const auto product = app.config().product();
    app.ask("Update to " + product + " " + update.version, update_question(product, update.version, update.notes),
        "Restart now", "Later", [&app, config, update, run](bool accepted) {
            if (!accepted) {
                // "Later" is not remembered: the next check that finds this release offers it
                // again.
                finish(app, run);
                return;
            }
            install(app, config, update, run);
        });
}

// The pause starts when a check has ended, so an unanswered question holds the next one back.
void schedule_update_check(platform::App& app, int delay_ms)
{
    // Sets one timer, not a repeating one. The check's `done` callback sets the next, whether the
    // check ran itself, was skipped, failed or joined another, so the loop needs every path to
    // reach `finish`.
    app.run_after(delay_ms, [&app] {
        check_for_updates(
            app, false, [&app] { schedule_update_check(app, app.config().timings.update_check_pause_ms); });
    });
}

} // namespace

// Gathers what a check needs from the "updater" section, or gives the first reason it cannot run.
// `error` is written only when nothing is returned.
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
    // The emptiness test has to stand before front(), which is undefined on an empty array. Only
    // the first endpoint is used; later entries are ignored.
    if (endpoints == section->end() || !endpoints->is_array() || endpoints->empty()
        || !endpoints->front().is_string()) {
        error = "no release endpoint configured";
        return std::nullopt;
    }
    const auto endpoint = parse_absolute_url(endpoints->front().get<std::string>());
    // Looser than `release_url_allowed`: plain http to another host passes here and is refused
    // when the check puts the endpoint through `admit`.
    if (!endpoint || (endpoint->scheme() != u"https" && endpoint->scheme() != u"http")) {
        error = "the release endpoint is not an http(s) URL";
        return std::nullopt;
    }
    if (pubkey == section->end() || !pubkey->is_string() || pubkey->get<std::string>().empty()) {
        error = "no update public key configured";
        return std::nullopt;
    }
    // Asked last, so a faulty configuration is reported ahead of an installation that cannot
    // update itself.
    if (auto reason = app.installer().unavailable_reason()) {
        error = *reason;
        return std::nullopt;
    }
    return UpdaterConfig{url_text(*endpoint), pubkey->get<std::string>(), app.config().timings.download_stall_ms};
}

bool release_url_allowed(std::string_view url)
{
    // Plain http is accepted for a loopback host only, which lets a local server stand in for the
    // release server. A URL that does not parse is refused.
    const auto parsed = parse_absolute_url(url);
    return parsed && (parsed->scheme() == u"https" || (parsed->scheme() == u"http" && is_loopback_host(*parsed)));
}

// Decides whether a signed comment of the form "quillmere <version> <target>" fits the release on
// offer, returning the reason when it does not. The words must match the manifest's version and
// target exactly.
std::optional<std::string> signed_release_refusal(
    std::string_view trusted_comment, std::string_view version, std::string_view target, std::string_view running)
{
    // Empty pieces are kept by `split`, so a doubled or trailing space makes more than three words
    // and the comment is refused.
    const auto words = split(trusted_comment, ' ');
    if (words.size() != 3 || words[0] != "quillmere" || !parse_semver(words[1]) || words[2].empty())
        return "the signature does not name its release: \"" + std::string(trusted_comment)
            + "\" is not \"quillmere <version> <target>\"";
    if (words[1] != version)
        return "the signature is for version " + std::string(words[1]) + ", not " + std::string(version);
    if (words[2] != target)
        return "the signature is for " + std::string(words[2]) + ", not " + std::string(target);
    // The signed version itself is compared with the running one, so an older release is refused
    // even when its signature and the manifest agree.
    if (!is_update(words[1], running))
        return "version " + std::string(words[1]) + " is not newer than the running " + std::string(running);
    return std::nullopt;
}

// Keeps only the "--notify-trace=" arguments, in their order. The loop starts at 1 to pass over
// the program's own name.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args)
{
    std::vector<std::string> kept;
    for (size_t i = 1; i < args.size(); ++i)
        if (starts_with(args[i], "--notify-trace="))
            kept.push_back(args[i]);
    return kept;
}

std::string update_target()
{
    // This text selects the release in the manifest, so the names used there must have the same
    // form: system, hyphen, then Qt's name for the architecture the program was built for.
    return std::string(os_name()) + "-" + QSysInfo::buildCpuArchitecture().toStdString();
}

std::string update_question(std::string_view product, std::string_view version, const std::optional<std::string>& notes)
{
    auto text = std::string(product) + " " + std::string(version) + " is ready to install. The app restarts to finish.";
    // Notes made of white space alone count as none, which avoids an empty gap under the question.
    // The parameter is an unsigned char because isspace is undefined for negative values other
    // than EOF.
    const bool has_notes
        = notes && std::any_of(notes->begin(), notes->end(), [](unsigned char c) { return !std::isspace(c); });
    if (has_notes)
        text += "\n\n" + *notes;
    return text;
}

// Has to be called before `update_loop` to keep the background timer from being set; later calls
// still make each new check stop early.
void turn_off_updates(platform::App& app, std::string file)
{
    if (auto* state = state_of<UpdaterState>(app))
        state->turned_off_by.set(std::move(file));
}

void check_for_updates(platform::App& app, bool interactive, std::function<void()> done)
{
    const auto run = std::make_shared<UpdateRun>();
    Run running;
    // Looking at the slot and taking it happen in one `with` call, so two checks cannot both find
    // it empty between separate steps. The new run is simply dropped when another is found.
    if (auto* state = state_of<UpdaterState>(app))
        state->run.with([&](Run& current) {
            if (current)
                running = current;
            else
                current = run;
        });
    if (running)
        return join(app, *running, interactive, std::move(done));
    // Filled in before the first path that can end the run, since `finish` calls whatever is
    // waiting by then.
    run->interactive = interactive;
    run->waiting.push_back(std::move(done));
    // Tested for each check, so one asked for by hand is stopped too, before the configuration is
    // read or anything is fetched.
    if (const auto file = turned_off_by(app)) {
        log::info(log::target::updater, "update check skipped: turned off by the administrator ({})", *file);
        if (interactive)
            show_dialog(app, platform::DialogKind::Info, "Updates are turned off by your administrator.");
        finish(app, run);
        return;
    }
    const auto product = app.config().product();
    std::string error;
    const auto config = updater_config(app, error);
    if (!config) {
        log::warn(log::target::updater, "updater unavailable: {}", error);
        if (interactive)
            show_dialog(app, platform::DialogKind::Warning, "Updates are not available in this build.\n" + error);
        finish(app, run);
        return;
    }
    // Read when the check ends: a requested check may have joined a quiet one meanwhile.
    const auto failed = [&app, run](const std::string& error) {
        log::warn(log::target::updater, "update check failed: {}", error);
        if (run->interactive)
            show_dialog(app, platform::DialogKind::Warning, "Couldn't check for updates.\n" + error);
        finish(app, run);
    };
    // The first request is not a redirect, so its URL has to be put through `admit` here.
    if (!admit(config->endpoint))
        return failed("the release endpoint is not https: " + config->endpoint);
    log::debug(log::target::updater, "checking for an update of {}", app.installer().program_file());
    auto request = get(app, config->endpoint);
    // The manifest is small: a whole-exchange limit suits it, unlike the artifact's stall limit.
    request.timeout_ms = app.config().timings.manifest_limit_ms;
    request.body_limit = kManifestBodyLimit;
    // The answer arrives through a callback, so the configuration, the product name and the run
    // are captured by value.
    app.http().send(request, [&app, run, config = *config, product, failed](platform::HttpResult result) {
        if (auto error = failure_of(result)) {
            failed(*error);
            return;
        }
        const auto& response = std::get<platform::HttpResponse>(result);
        std::optional<ReleaseManifest> update;
        // 204 means the server has no release to offer. It carries no body, so parsing it as a
        // manifest would turn "up to date" into a failure.
        if (response.status != 204) {
            auto manifest = parse_manifest(response.body, update_target());
            if (const auto* error = std::get_if<std::string>(&manifest)) {
                failed(*error);
                return;
            }
            auto& release = std::get<ReleaseManifest>(manifest);
            // A valid manifest for the same or an older version leaves `update` empty and ends as
            // up to date.
            if (is_update(release.version, app.config().version))
                update = std::move(release);
        }
        if (!update) {
            log::info(log::target::updater, "up to date");
            if (run->interactive)
                show_dialog(app, platform::DialogKind::Info, product + " " + app.config().version + " is up to date.");
            finish(app, run);
            return;
        }
        // The manifest supplies this URL. Testing it before the question means the user is not
        // offered a release whose download would be refused.
        if (!admit(update->url))
            return failed("the update's download is not https: " + update->url);
        log::info(log::target::updater, "update available: {}", update->version);
        offer(app, config, *update, run);
    });
}

// The text for a user whose check joined `run`. Nothing is returned while it is still checking:
// there is no result to report yet and `version` has not been set.
std::optional<std::string> joined_check_notice(const UpdateRun& run, std::string_view product)
{
    const auto release = std::string(product) + " " + run.version;
    switch (run.stage) {
    case UpdateRun::Stage::Checking:
        return std::nullopt;
    case UpdateRun::Stage::Offered:
        return "The update to " + release + " is waiting for your answer.";
    case UpdateRun::Stage::Installing:
        return "The update to " + release + " is already being installed.";
    }
    return std::nullopt;
}

// Starts the background checks; call it once, as each call would set up its own chain of timers.
// Leftover files are removed even when updates are turned off, because that happens before the
// test for it.
void update_loop(platform::App& app)
{
    // An install killed midway leaves its temporary file beside the program.
    if (!app.installer().unavailable_reason())
        app.installer().remove_leftovers();
    if (const auto file = turned_off_by(app)) {
        log::info(log::target::updater, "updates are turned off by the administrator ({})", *file);
        return;
    }
    // The first check has its own delay; those after it wait for the pause between checks.
    schedule_update_check(app, app.config().timings.first_update_check_ms);
}

} // namespace quillmere
