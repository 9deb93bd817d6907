#pragma once
// The network the shell starts with: an administrator's file first, then the environment's
// proxy variables, then the desktop's own settings. Decided once, before the engine starts,
// so that the page, the update checks and the install announcement take the same path.

#include "ports/file_owners.h"
#include "ports/network.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere {

// The machine-wide file an administrator places ("<config dir>/<identifier>/policy.json",
// /etc/xdg by default). Every key is optional; what it sets, the user cannot change.
struct AdminPolicy {
    std::optional<platform::ProxyMode> proxy_mode;
    std::optional<platform::ProxyServer> proxy_server;
    std::optional<std::string> pac_url;
    std::optional<std::vector<std::string>> bypass;
    std::optional<std::vector<std::string>> auth_servers;
    std::vector<std::string> trusted_certificates;
    // False turns update checks off, the menu's included.
    bool updates = true;
    // The file it came from; empty when there was none.
    std::string file;

    bool operator==(const AdminPolicy&) const = default;
};

// The file's text decoded; the error names the key and what is wrong with it. Unknown keys are
// errors too: a misspelt key must not pass for a setting that is in force.
[[nodiscard]] std::variant<AdminPolicy, std::string> parse_admin_policy(std::string_view text);

// "host:port" or "scheme://host:port" (http, https, socks4, socks5; http when none is named).
[[nodiscard]] std::optional<platform::ProxyServer> parse_proxy_server(std::string_view text);

// The folders searched for the administrator's file, most important first: $XDG_CONFIG_DIRS,
// or /etc/xdg without it.
[[nodiscard]] std::vector<std::string> admin_policy_paths(
    std::string_view identifier, const std::optional<std::string>& config_dirs);

using Environment = std::function<std::optional<std::string>(const char* name)>;

// The first administrator's file found, decoded. A file that cannot be read or decoded, or that
// someone besides root and the user could change (it, a file it names or a folder of either),
// is logged and ignored as a whole: the shell then runs on its defaults.
[[nodiscard]] AdminPolicy load_admin_policy(
    std::string_view identifier, const Environment& environment, const platform::FileOwners& owners);

// The proxy and trust everything follows: what the administrator set wins; else http_proxy,
// https_proxy, all_proxy, no_proxy and auto_proxy (a PAC URL), as curl and the engine read
// them; else the desktop's settings.
[[nodiscard]] platform::NetworkSettings decide_network(const AdminPolicy& policy, const Environment& environment);

// One line for the log: "proxy from the environment: http=…; https=…; bypass …".
[[nodiscard]] std::string describe_network(const platform::NetworkSettings& settings);

} // namespace quillmere
