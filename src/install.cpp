/*
 * Builds a small JSON description of the installation and posts it to the accounts service after a
 * delay. The helpers for body, user agent, address and language only turn their inputs into
 * values; announce_install gathers these at the call and hands the finished request to a delayed
 * task. The flag file is what carries over between launches: it is written only after a 204
 * answer, so an earlier failure leaves the next launch to try again.
 */
#include "install.h"

#include "config.h"
#include "ports/log.h"
#include "ports/app.h"
#include "host_os.h"
#include "text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>

namespace quillmere {
// The ordered JSON type keeps keys as inserted, so the order of these assignments is the order in
// the body.
nlohmann::ordered_json install_announcement(const InstallFacts& facts)
{
    nlohmann::ordered_json body;
    body["platform"] = facts.platform;
    body["version"] = facts.version;
    if (facts.build)
        body["build"] = *facts.build;
    body["channel"] = "download";
    body["reinstall"] = false;
    // "device" is never known on a desktop, so it is always left out.
    if (facts.os)
        body["os"] = *facts.os;
    if (facts.locale)
        body["locale"] = *facts.locale;
    return body;
}

std::string install_user_agent(std::string_view version, std::string_view platform)
{
    return format("Quillmere-Desktop/{} ({})", version, platform);
}

std::string install_endpoint(std::string_view accounts_url)
{
    return format("{}/v1/{}/installs", strip_trailing_slashes(accounts_url), "quillmere");
}

std::optional<std::string> preferred_ui_language(
    const std::function<std::optional<std::string>(const char*)>& environment)
{
    // The first variable with a non-empty locale decides, even when its value is then rejected;
    // later ones are not asked. "de_DE.UTF-8@euro" is cut to "de_DE" and becomes "de-DE".
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(name).value_or(std::string());
        // LANGUAGE is a list ("de:en"); the others one locale ("de_DE.UTF-8@euro").
        value = value.substr(0, value.find(':'));
        value = value.substr(0, value.find_first_of(".@"));
        // Also reached by a list with an empty first entry: ":en" moves on to the next variable,
        // not to "en".
        if (value.empty())
            continue;
        // The suffix is already gone here, so "C.UTF-8" counts as "C" too.
        if (value == "C" || value == "POSIX")
            return std::nullopt;
        std::replace(value.begin(), value.end(), '_', '-');
        const bool plausible
            = std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
        return plausible ? std::optional<std::string>(value) : std::nullopt;
    }
    return std::nullopt;
}

void announce_install(platform::App& app, const Flavour& flavour)
{
    if (kDebugBuild || flavour.flavour != "prod") {
        log::debug(log::target::install, "install ping skipped (debug build or dev flavour)");
        return;
    }
    const auto folder = app.data_folder();
    if (!folder) {
        log::warn(log::target::install, "install ping skipped: no data folder ({})", "the folder is unknown");
        return;
    }
    const auto flag = QString::fromStdString(*folder) + QLatin1Char('/')
        + QString::fromUtf8(kInstallFlagFile.data(), static_cast<qsizetype>(kInstallFlagFile.size()));
    // Existence alone counts; the content is not read.
    if (QFileInfo::exists(flag))
        return;

    const auto& config = app.config();
    const bool windows = std::string_view(os_name()) == "windows";
    // Positional initialisation: the values must follow the field order of InstallFacts.
    InstallFacts facts{os_name(), config.version,
        config.build.empty() ? std::nullopt : std::optional<std::string>(config.build), windows ? "Windows" : "Linux",
        preferred_ui_language(process_environment)};
    platform::HttpRequest request;
    request.method = "POST";
    request.url = install_endpoint(config.accounts_url);
    request.user_agent = install_user_agent(config.version, os_name());
    request.content_type = "application/json";
    // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
    // throw.
    request.body = install_announcement(facts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout_ms = app.config().timings.install_announce_limit_ms;
    // Only the status counts: whatever the service says besides is never read.
    request.body_limit = 0;

    // The task runs after this function has returned, so request, folder and flag are copied; app
    // is held by reference and must outlive both callbacks.
    app.run_after(app.config().timings.install_announce_delay_ms, [&app, request, folder = *folder, flag] {
        app.http().send(request, [folder, flag](platform::HttpResult result) {
            if (const auto* failure = std::get_if<std::string>(&result)) {
                log::debug(log::target::install, "install ping failed: {}; trying again at the next launch", *failure);
                return;
            }
            const auto status = std::get<platform::HttpResponse>(result).status;
            // Even another success code such as 200 leaves the flag unwritten.
            if (status != 204) {
                log::warn(log::target::install, "install ping answered {}; trying again at the next launch", status);
                return;
            }
            // Opening a file for writing does not create missing directories.
            QDir().mkpath(QString::fromStdString(folder));
            QFile file(flag);
            if (!file.open(QIODevice::WriteOnly) || file.write("1", 1) != 1) {
                log::warn(log::target::install, "install announced, but the flag could not be written: {}",
                    file.errorString().toStdString());
                return;
            }
            log::info(log::target::install, "install announced");
        });
    });
}

} // namespace quillmere
