/*
 * Settles the proxy, bypass list, authentication servers and extra certificate authorities for the
 * shell. load_admin_policy takes the first policy file that exists and has parse_admin_policy
 * decode it; decide_network then combines the result with the environment's variables, and
 * describe_network puts the outcome into one log line. The two sources are treated differently:
 * one error in the administrator's file drops the whole file, while an unusable proxy variable
 * loses just its own value. No state is kept between calls, and variables and file ownership come
 * in as arguments.
 */
#include "network_policy.h"

#include "file_trust.h"
#include "ports/log.h"
#include "url.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace quillmere {
namespace {

using platform::ProxyMode;
using platform::ProxyServer;

constexpr std::string_view kPolicyFile = "policy.json";
constexpr std::string_view kDefaultConfigDirs = "/etc/xdg";
// Far larger than any real policy; a bigger file is not one.
constexpr qint64 kPolicyFileLimit = 256 * 1024;

// The match is exact and case-sensitive, so "Direct" is refused. An empty result becomes
// decode_proxy's error about the mode.
std::optional<ProxyMode> proxy_mode(std::string_view name)
{
    if (name == "system")
        return ProxyMode::System;
    if (name == "direct")
        return ProxyMode::Direct;
    if (name == "fixed")
        return ProxyMode::Fixed;
    if (name == "pac")
        return ProxyMode::Pac;
    return std::nullopt;
}

// The inverse of proxy_mode, for the log. The switch has no default, so a compiler can warn when a
// new mode is not handled; the last return covers a value outside the enumeration.
std::string_view mode_name(ProxyMode mode)
{
    switch (mode) {
    case ProxyMode::System:
        return "system";
    case ProxyMode::Direct:
        return "direct";
    case ProxyMode::Fixed:
        return "fixed";
    case ProxyMode::Pac:
        return "pac";
    }
    return "system";
}

// All or nothing: a single entry that is empty or not a string rejects the list. Callers may
// therefore call front() on the entries. An empty array is valid and gives an empty list, which is
// not the same as nullopt.
std::optional<std::vector<std::string>> string_list(const nlohmann::json& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string() || item.get<std::string>().empty())
            return std::nullopt;
        items.push_back(item.get<std::string>());
    }
    return items;
}

// The files the policy has the shell read: its authorities and a local PAC script.
std::vector<std::string> named_files(const AdminPolicy& policy)
{
    auto files = policy.trusted_certificates;
    if (policy.pac_url) {
        const auto url = parse_absolute_url(*policy.pac_url);
        if (url && url->isLocalFile())
            files.push_back(url->toLocalFile().toStdString());
    }
    return files;
}

bool pac_url_usable(const std::string& text)
{
    const auto url = parse_absolute_url(text);
    return url && (url->scheme() == u"http" || url->scheme() == u"https" || url->scheme() == u"file");
}

// Returns the error text, or nullopt on success. It writes into `policy` while it reads, so after
// an error the record is half filled and the caller has to discard it.
std::optional<std::string> decode_proxy(const nlohmann::json& proxy, AdminPolicy& policy)
{
    if (!proxy.is_object())
        return "proxy is not an object";
    for (const auto& [key, value] : proxy.items()) {
        if (key == "mode") {
            // Assigns and tests in one step: the decoded mode is stored, and an empty optional
            // means the name was unknown. The server and bypass branches work the same way.
            if (!value.is_string() || !(policy.proxy_mode = proxy_mode(value.get<std::string>())))
                return "proxy.mode is not one of \"system\", \"direct\", \"fixed\", \"pac\"";
        } else if (key == "server") {
            if (!value.is_string() || !(policy.proxy_server = parse_proxy_server(value.get<std::string>())))
                return "proxy.server is not a proxy address (host:port or scheme://host:port)";
        } else if (key == "pacUrl") {
            if (!value.is_string() || !pac_url_usable(value.get<std::string>()))
                return "proxy.pacUrl is not an http, https or file URL";
            policy.pac_url = value.get<std::string>();
        } else if (key == "bypass") {
            if (!(policy.bypass = string_list(value)))
                return "proxy.bypass is not a list of host patterns";
        } else {
            return "proxy." + key + " is not a known setting";
        }
    }
    // What the keys require of one another is checked after the loop, so their order in the file
    // does not matter. The mode is needed as soon as "proxy" is present: an object with just a
    // server is refused, not taken as "fixed".
    if (!policy.proxy_mode)
        return "proxy.mode is missing";
    if (*policy.proxy_mode == ProxyMode::Fixed && !policy.proxy_server)
        return "proxy.server is missing for the mode \"fixed\"";
    if (*policy.proxy_mode == ProxyMode::Pac && !policy.pac_url)
        return "proxy.pacUrl is missing for the mode \"pac\"";
    return std::nullopt;
}

// A variable that is set but blank counts as unset, so that the next source gets its turn. A value
// with other characters is returned as it is, surrounding blanks included.
std::optional<std::string> non_empty(const Environment& environment, const char* name)
{
    auto value = environment(name);
    if (value && value->find_first_not_of(" \t") == std::string::npos)
        return std::nullopt;
    return value;
}

// The lower-case name first, as curl and the engine read them.
std::optional<std::string> proxy_variable(const Environment& environment, const char* lower, const char* upper)
{
    // A blank lower-case variable does not hide the upper-case one: with http_proxy="" and
    // HTTP_PROXY="proxy:8080" the result is "proxy:8080".
    if (auto value = non_empty(environment, lower))
        return value;
    return non_empty(environment, upper);
}

// no_proxy's entries in the engine's bypass syntax: a domain covers its subdomains.
std::vector<std::string> no_proxy_entries(std::string_view text)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further comma `end` is the text's size, which makes `start` one past it below
        // and ends the loop.
        const auto end = std::min(text.find(',', start), text.size());
        auto entry = std::string(text.substr(start, end - start));
        // For an entry of blanks the first erase removes everything. The second then gets npos +
        // 1, which is 0, and erases nothing from an empty string.
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        start = end + 1;
        // Skips the gaps left by doubled or trailing commas, and keeps front() below from being
        // called on an empty string.
        if (entry.empty())
            continue;
        // "<local>", "<-loopback>": the engine's own words, taken as they are.
        const bool name
            = entry.find_first_not_of("0123456789./:[]") != std::string::npos && entry != "*" && entry.front() != '<';
        if (entry.front() == '.')
            entries.push_back("*" + entry);
        else if (name && entry.find('*') == std::string::npos) {
            entries.push_back(entry);
            entries.push_back("*." + entry);
        } else
            entries.push_back(entry);
    }
    return entries;
}

// An empty server means that this kind of traffic uses no proxy, which the log shows as "direct".
std::string server_text(const std::optional<ProxyServer>& server)
{
    if (!server)
        return "direct";
    return server->scheme + "://" + server->host + ":" + std::to_string(server->port);
}

} // namespace

std::optional<platform::ProxyServer> parse_proxy_server(std::string_view text)
{
    ProxyServer server;
    if (const auto colon = text.find("://"); colon != std::string_view::npos) {
        server.scheme = std::string(text.substr(0, colon));
        // The unsigned char parameter matters: tolower is undefined for negative values, which a
        // plain char may hold for bytes above 127.
        std::transform(server.scheme.begin(), server.scheme.end(), server.scheme.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (server.scheme == "socks")
            server.scheme = "socks5";
        text.remove_prefix(colon + 3);
    }
    if (server.scheme != "http" && server.scheme != "https" && server.scheme != "socks4" && server.scheme != "socks5")
        return std::nullopt;
    // A path ("…:3128/") is no part of a proxy's address; credentials are never taken from here.
    text = text.substr(0, text.find('/'));
    // Cuts at the last "@", so one inside the credentials goes with them.
    if (const auto at = text.rfind('@'); at != std::string_view::npos)
        text.remove_prefix(at + 1);
    // A colon inside brackets belongs to the address. In "[::1]" the last colon is at 2 and the
    // bracket at 4, so there is no port; in "[::1]:9050" the colon at 5 comes after the bracket.
    const auto colon = text.rfind(':');
    const bool bracketed = !text.empty() && text.front() == '[';
    const bool has_port = colon != std::string_view::npos && (!bracketed || text.find(']') < colon);
    auto host = text.substr(0, has_port ? colon : text.size());
    if (bracketed) {
        // Three characters are the least a bracketed host can have: both brackets and something
        // between them. Text between the closing bracket and the port's colon is refused here as
        // well.
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host.find_first_of(" \t@/[]") != std::string_view::npos)
        return std::nullopt;
    server.host = std::string(host);
    if (has_port) {
        const auto port = text.substr(colon + 1);
        // Length and digits are checked before stoi, which can then neither throw nor overflow.
        // "99999" passes this test and fails the range check after it.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        server.port = std::stoi(std::string(port));
        if (server.port < 1 || server.port > 65535)
            return std::nullopt;
    } else {
        // Without a port the scheme decides: 443 for https, 80 for http, 1080 for both SOCKS
        // versions.
        server.port = server.scheme == "https" ? 443 : server.scheme == "http" ? 80 : 1080;
    }
    return server;
}

// Gives either the policy or the error text, and stops at the first error. "{}" is valid and
// yields the default policy; an empty text is not valid JSON.
std::variant<AdminPolicy, std::string> parse_admin_policy(std::string_view text)
{
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, tested
    // next.
    const auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded())
        return std::string("not valid JSON");
    if (!root.is_object())
        return std::string("not a JSON object");
    AdminPolicy policy;
    for (const auto& [key, value] : root.items()) {
        if (key == "proxy") {
            if (auto error = decode_proxy(value, policy))
                return *error;
        } else if (key == "authServers") {
            if (!(policy.auth_servers = string_list(value)))
                return std::string("authServers is not a list of host patterns");
        } else if (key == "trustedCertificates") {
            const auto files = string_list(value);
            // front() is allowed here because string_list has already refused empty entries.
            // Relative paths are rejected, as they would depend on the working folder.
            if (!files || std::any_of(files->begin(), files->end(), [](const auto& f) { return f.front() != '/'; }))
                return std::string("trustedCertificates is not a list of absolute file paths");
            policy.trusted_certificates = *files;
        } else if (key == "updates") {
            if (!value.is_boolean())
                return std::string("updates is not true or false");
            policy.updates = value.get<bool>();
        } else {
            return key + " is not a known setting";
        }
    }
    return policy;
}

// Keeps the order of the folders. With the identifier "app", "/etc/xdg/:conf:/opt" gives
// "/etc/xdg/app/policy.json" and "/opt/app/policy.json". A variable that is set but empty counts
// as missing; one with relative entries alone gives no paths, not the default folder.
std::vector<std::string> admin_policy_paths(std::string_view identifier, const std::optional<std::string>& config_dirs)
{
    std::string dirs = config_dirs && !config_dirs->empty() ? *config_dirs : std::string(kDefaultConfigDirs);
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        auto dir = dirs.substr(start, end - start);
        start = end + 1;
        // Relative entries are invalid in XDG_CONFIG_DIRS: they would depend on the working folder.
        if (dir.empty() || dir.front() != '/')
            continue;
        // Trailing slashes go, but the root folder "/" must not shrink to an empty string.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        paths.push_back(dir + "/" + std::string(identifier) + "/" + std::string(kPolicyFile));
    }
    return paths;
}

// The first file that exists decides. If it is refused, the search does not go on to the next
// folder, so a less important file cannot quietly take the place of a broken one.
AdminPolicy load_admin_policy(
    std::string_view identifier, const Environment& environment, const platform::FileOwners& owners)
{
    const auto others_can_change
        = [&owners](const std::string& path) { return changeable_by_others(owners.steps(path), owners.user()); };
    for (const auto& path : admin_policy_paths(identifier, environment("XDG_CONFIG_DIRS"))) {
        QFile file(QString::fromStdString(path));
        if (!file.exists())
            continue;
        // Shared way out for a refused file: it logs the reason and returns a default policy, in
        // which updates stay on and no proxy is set.
        const auto ignored = [&path](const std::string& why) {
            log::error(
                log::target::network, "administrator settings {} ignored: {}; running on the defaults", path, why);
            return AdminPolicy{};
        };
        // Settings anybody could have written are nobody's orders.
        if (auto why = others_can_change(path))
            return ignored(*why);
        if (!file.open(QIODevice::ReadOnly))
            return ignored(file.errorString().toStdString());
        // Checked before readAll, so an oversized file is not loaded into memory. Exactly 256 KiB
        // still passes.
        if (file.size() > kPolicyFileLimit)
            return ignored("larger than " + std::to_string(kPolicyFileLimit / 1024) + " KiB");
        const auto text = file.readAll().toStdString();
        auto parsed = parse_admin_policy(text);
        if (auto* error = std::get_if<std::string>(&parsed))
            return ignored(*error);
        auto policy = std::get<AdminPolicy>(std::move(parsed));
        // The named files are known only after decoding, hence this second round. One of them that
        // others could change drops the whole policy, not just its own entry.
        for (const auto& named : named_files(policy)) {
            if (auto why = others_can_change(named))
                return ignored(*why);
        }
        // Set last, once the checks have passed, so a non-empty `file` means that this policy is
        // in force.
        policy.file = path;
        log::info(log::target::network, "administrator settings: {}", path);
        return policy;
    }
    // Reached when no candidate exists, which is the ordinary case and is not logged.
    return {};
}

// Precedence comes from the early returns: administrator, auto_proxy, the proxy variables, then
// NetworkSettings' own defaults. Certificate files and authentication servers are copied before
// the first return, so they hold even when the policy says nothing about a proxy.
platform::NetworkSettings decide_network(const AdminPolicy& policy, const Environment& environment)
{
    platform::NetworkSettings settings;
    settings.extra_ca_files = policy.trusted_certificates;
    if (policy.auth_servers)
        settings.auth_servers = *policy.auth_servers;
    if (policy.proxy_mode) {
        settings.source = "administrator";
        settings.proxy = *policy.proxy_mode;
        // The policy names a single server, which serves both http and https.
        settings.http_proxy = settings.https_proxy = policy.proxy_server;
        settings.pac_url = policy.pac_url.value_or("");
        settings.bypass = policy.bypass.value_or(std::vector<std::string>{});
        return settings;
    }
    // An auto_proxy value that is no usable URL is passed over, and the other variables are still
    // tried.
    if (auto pac = non_empty(environment, "auto_proxy"); pac && pac_url_usable(*pac)) {
        settings.source = "environment";
        settings.proxy = ProxyMode::Pac;
        settings.pac_url = *pac;
        return settings;
    }
    const auto all = proxy_variable(environment, "all_proxy", "ALL_PROXY");
    auto http = proxy_variable(environment, "http_proxy", "HTTP_PROXY");
    auto https = proxy_variable(environment, "https_proxy", "HTTPS_PROXY");
    if (!http)
        http = all;
    if (!https)
        https = all;
    if (!http && !https)
        return settings;
    settings.source = "environment";
    // A value that does not parse leaves its server empty. If the other one is usable, the mode is
    // still Fixed and describe_network shows this one as "direct".
    if (http)
        settings.http_proxy = parse_proxy_server(*http);
    if (https)
        settings.https_proxy = parse_proxy_server(*https);
    if (!settings.http_proxy && !settings.https_proxy) {
        log::warn(log::target::network, "the environment's proxy variables name no usable proxy; going direct");
        settings.proxy = ProxyMode::Direct;
        return settings;
    }
    settings.proxy = ProxyMode::Fixed;
    if (auto no_proxy = proxy_variable(environment, "no_proxy", "NO_PROXY")) {
        settings.bypass = no_proxy_entries(*no_proxy);
        // "*" alone: nothing goes through the proxy.
        if (std::find(settings.bypass.begin(), settings.bypass.end(), "*") != settings.bypass.end()) {
            // The servers and the list are cleared along with the mode, so the record does not
            // name a proxy that is out of use.
            settings.proxy = ProxyMode::Direct;
            settings.http_proxy = settings.https_proxy = std::nullopt;
            settings.bypass.clear();
        }
    }
    return settings;
}

std::string describe_network(const platform::NetworkSettings& settings)
{
    std::string text = "proxy from the " + settings.source + ": " + std::string(mode_name(settings.proxy));
    if (settings.proxy == ProxyMode::Fixed)
        text += " (http " + server_text(settings.http_proxy) + ", https " + server_text(settings.https_proxy) + ")";
    if (settings.proxy == ProxyMode::Pac)
        text += " (" + settings.pac_url + ")";
    if (!settings.bypass.empty()) {
        text += ", bypass";
        for (const auto& entry : settings.bypass)
            text += " " + entry;
    }
    if (!settings.auth_servers.empty()) {
        text += "; Kerberos for";
        for (const auto& entry : settings.auth_servers)
            text += " " + entry;
    }
    // The log gets the number of files, not their paths.
    if (!settings.extra_ca_files.empty())
        text += "; " + std::to_string(settings.extra_ca_files.size()) + " extra certificate authority file(s)";
    return text;
}

} // namespace quillmere
