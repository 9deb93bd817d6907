#pragma once
// Logging in to a proxy that asks (HTTP 407), for the page and the shell's own requests alike:
// what this run was given first, then the desktop's secret store, then the user, asked once
// per proxy however many requests meet it; asked again when the proxy refuses what it was given.
//
// A request is answered at once, with a login or without: the engine and Qt Network wait for
// their answer, and a question held open over them would stop the page (and with it the
// shell). The store and the user are asked beside the request instead; once they have given a
// login, the page's document that was refused for it is loaded again.

#include "ports/proxy_challenge.h"

#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}
struct NavigationPolicy;

class ProxyLogins {
public:
    // The login for `challenge` to send now, or nothing to refuse its request now; then `retry`
    // runs once the refusal is final or its question has ended (see ProxyLoginHandler).
    [[nodiscard]] std::optional<platform::ProxyCredentials> answer(
        platform::App& app, const platform::ProxyChallenge& challenge, platform::ProxyRetry retry = {});

private:
    struct Known {
        platform::ProxyCredentials credentials;
        bool stored = false;
    };
    // A proxy being asked: its store lookup or its question, and what waits for the answer.
    struct Asking {
        std::string key;
        platform::ProxyChallenge challenge;
        // Loaded again once a login is given (the dashboard's document, or its home when the
        // start page's check met the proxy); the start page says why when the user cancels.
        std::optional<QUrl> reload;
        // The shell's requests refused meanwhile, sent again once a login is given.
        std::vector<platform::ProxyRetry> retries;
    };

    std::optional<platform::ProxyCredentials> answer_now(
        platform::App& app, const platform::ProxyChallenge& challenge, platform::ProxyRetry& retry);
    void look_up(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge);
    void ask(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge, bool refused);
    void answered(platform::App& app, const std::string& name, std::optional<platform::ProxyLoginAnswer> answer);
    void remember(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge,
        const platform::ProxyLoginAnswer& answer);
    // The question or lookup of `name` has ended: loads what waited for it, once a login is known.
    void finish(platform::App& app, const std::string& name, bool login);
    // Whether the request asking had sent the known login of `key` already.
    [[nodiscard]] bool sent_known_login(const std::string& key, const platform::ProxyChallenge& challenge) const;
    platform::ProxyCredentials give(const std::string& key, const platform::ProxyChallenge& challenge);

    std::map<std::string, Known> m_known;
    // The requests given each proxy's current login, by asker and URL. When the adapter cannot
    // tell what a request sent (ProxySent::Unknown), a second ask from one of them means the
    // proxy refused it.
    std::map<std::string, std::set<std::string>> m_given;
    // The last user name of each proxy, offered again even after a cancelled question.
    std::map<std::string, std::string> m_users;
    // By proxy ("host:port"): at most one lookup or question each.
    std::map<std::string, Asking> m_asking;
    // Proxies whose question the user cancelled, with the count of the user's own retries then:
    // asked again only after the next one.
    std::map<std::string, std::uint64_t> m_cancelled;
    // Proxies the store has been asked about: once per run, a refused entry is not taken again.
    std::set<std::string> m_looked_up;
    // Proxies with an entry in the store, as far as this run knows.
    std::set<std::string> m_stored;
};

// "host:port", or the host alone when the port is not known.
[[nodiscard]] std::string proxy_name(const platform::ProxyChallenge& challenge);

// The attributes of a proxy's item in the secret store.
[[nodiscard]] std::map<std::string, std::string> proxy_secret_attributes(const platform::ProxyChallenge& challenge);

// The realm a proxy names, as the question and the log show it: anyone on the way can write it,
// so it is quoted, on one line, without control or direction characters, and at most
// kRealmShownLength characters; empty when there is none.
[[nodiscard]] std::string proxy_realm_text(std::string_view realm);
inline constexpr int kRealmShownLength = 40;

// Whether a 407 may have come from the proxy itself and so be asked about: an https or wss
// request's tunnel is only ever refused by the proxy, and the dashboard's own servers and the
// shell's own requests are trusted; a plain http answer of any other server may be a 407 of
// its own, made to look like the proxy's.
[[nodiscard]] bool proxy_may_ask(const platform::ProxyChallenge& challenge, const NavigationPolicy& policy);

} // namespace quillmere
