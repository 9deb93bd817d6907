/*
 * Merges the switches already set by hand, those derived from the network settings and the shell's
 * fixed ones into one space-separated string. engine_flags splits the existing string into words,
 * settles who wins on proxy and authentication switches, then adds what is still absent. Order
 * matters: the user's proxy switches are looked for before the shell's are appended, and the
 * feature list is edited last, in place.
 */
#include "qt/engine_flags.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr std::string_view kSwitches[] = {"--disable-background-timer-throttling", "--disable-renderer-backgrounding"};
constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kFeature = "IntensiveWakeUpThrottling";

// Compares whole comma-separated items, so a name that is only part of a longer feature name does
// not count as listed.
bool lists(std::string_view list, std::string_view name)
{
    // For "A,B" the items start at 0 and 2; the missing last comma is taken as the size, 3, so
    // start becomes 4 and the loop ends.
    for (size_t start = 0; start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        if (list.substr(start, comma - start) == name)
            return true;
        start = comma + 1;
    }
    return false;
}

constexpr std::string_view kProxySwitches[]
    = {"--no-proxy-server", "--proxy-server=", "--proxy-pac-url=", "--proxy-bypass-list=", "--proxy-auto-detect"};
constexpr std::string_view kAuthServers = "--auth-server-allowlist=";

bool proxy_switch(std::string_view flag)
{
    // Names ending in '=' match by prefix, whatever their value; the others must match whole.
    return std::any_of(std::begin(kProxySwitches), std::end(kProxySwitches),
        [flag](std::string_view name) { return flag == name || (name.ends_with('=') && flag.starts_with(name)); });
}

std::string server_rule(const ProxyServer& server)
{
    const bool v6 = server.host.find(':') != std::string::npos;
    return server.scheme + "://" + (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

// The engine splits its switches at spaces: a value never holds one.
std::string joined(const std::vector<std::string>& items, char separator)
{
    // An unfit item is left out whole and leaves no stray separator: "a", "b c", "d" joined with
    // ',' give "a,d".
    std::string out;
    for (const auto& item : items)
        if (!item.empty() && item.find_first_of(" \t") == std::string::npos)
            out += (out.empty() ? "" : std::string(1, separator)) + item;
    return out;
}

std::vector<std::string> network_switches(const NetworkSettings& network)
{
    std::vector<std::string> flags;
    switch (network.proxy) {
    // Adds no proxy switch, which leaves the choice to the engine; the authentication servers
    // below are still added.
    case ProxyMode::System:
        break;
    case ProxyMode::Direct:
        flags.emplace_back("--no-proxy-server");
        break;
    case ProxyMode::Fixed: {
        std::vector<std::string> rules;
        if (network.http_proxy)
            rules.push_back("http=" + server_rule(*network.http_proxy));
        if (network.https_proxy)
            rules.push_back("https=" + server_rule(*network.https_proxy));
        flags.push_back("--proxy-server=" + joined(rules, ';'));
        if (const auto bypass = joined(network.bypass, ';'); !bypass.empty())
            flags.push_back("--proxy-bypass-list=" + bypass);
        break;
    }
    case ProxyMode::Pac: {
        // A space would cut the switch in two, so it is escaped here rather than dropped as in
        // joined().
        std::string url;
        for (const char c : network.pac_url)
            url += c == ' ' ? std::string("%20") : std::string(1, c);
        flags.push_back("--proxy-pac-url=" + url);
        break;
    }
    }
    if (const auto servers = joined(network.auth_servers, ','); !servers.empty())
        flags.push_back(std::string(kAuthServers) + servers);
    return flags;
}

} // namespace

std::string engine_flags(std::string_view existing, const NetworkSettings& network)
{
    std::vector<std::string> flags;
    std::istringstream words{std::string(existing)};
    for (std::string word; words >> word;)
        flags.push_back(word);
    const bool enforced = network.source == "administrator";
    // Taken before the shell's switches join `flags`; otherwise its own --proxy-server= would pass
    // for the user's and hold back the --proxy-bypass-list= that follows.
    const bool users_proxy = std::any_of(flags.begin(), flags.end(), proxy_switch);
    // Runs even when the administrator's settings yield no switch of their own, so a proxy set by
    // hand does not survive them.
    if (enforced)
        std::erase_if(
            flags, [](const std::string& flag) { return proxy_switch(flag) || flag.starts_with(kAuthServers); });
    for (auto& flag : network_switches(network)) {
        // One proxy switch of the user's holds back all of the shell's, so the two sets are never
        // mixed.
        if (!enforced && users_proxy && proxy_switch(flag))
            continue;
        if (!enforced && flag.starts_with(kAuthServers)
            && std::any_of(
                flags.begin(), flags.end(), [](const std::string& f) { return f.starts_with(kAuthServers); }))
            continue;
        flags.push_back(std::move(flag));
    }
    for (const auto flag : kSwitches)
        if (std::find(flags.begin(), flags.end(), flag) == flags.end())
            flags.emplace_back(flag);
    // The engine reads the last of several, so one list carries the user's features and ours.
    const auto list = std::find_if(
        flags.rbegin(), flags.rend(), [](const std::string& flag) { return flag.starts_with(kDisableFeatures); });
    // A list "--disable-features=A" becomes "--disable-features=A,IntensiveWakeUpThrottling"; an
    // empty one takes the name without a comma, and one that already names it stays as it is.
    if (list == flags.rend())
        flags.push_back(std::string(kDisableFeatures) + std::string(kFeature));
    else if (!lists(std::string_view(*list).substr(kDisableFeatures.size()), kFeature))
        *list += (list->size() > kDisableFeatures.size() ? "," : "") + std::string(kFeature);
    std::string out;
    for (const auto& flag : flags)
        out += (out.empty() ? "" : " ") + flag;
    return out;
}

} // namespace quillmere::platform
