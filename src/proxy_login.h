#pragma once
// Logging in to a proxy that asks (HTTP 407), for the page and the shell's own requests alike:
// what this run was given first, then the desktop's secret store, then the user, asked once
// per proxy however many requests wait; asked again when the proxy refuses what it was given.

#include "ports/proxy_challenge.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

class ProxyLogins {
public:
    using Reply = std::function<void(std::optional<platform::ProxyCredentials>)>;

    // Answers `challenge` through `reply`, at once or once the user has answered.
    void answer(platform::App& app, const platform::ProxyChallenge& challenge, Reply reply);

private:
    struct Known {
        platform::ProxyCredentials credentials;
        // Counts every login entered or taken from the store, so an asker that has been given
        // an older one gets the newer one without a question.
        std::uint64_t generation = 0;
        bool stored = false;
    };
    struct Waiter {
        platform::ProxyAsker asker;
        Reply reply;
    };

    void give(const std::string& key, platform::ProxyAsker asker, const Reply& reply);
    void ask(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge, bool refused, Reply reply);
    void answered(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge,
        std::optional<platform::ProxyLoginAnswer> answer);

    std::map<std::string, Known> m_known;
    std::map<std::string, std::map<platform::ProxyAsker, std::uint64_t>> m_given;
    // The last user name of each proxy, offered again even after a cancelled question.
    std::map<std::string, std::string> m_users;
    // Proxies whose question is open, with the requests waiting for it.
    std::map<std::string, std::vector<Waiter>> m_asking;
    // Proxies the store has been asked about: once per run, a refused entry is not taken again.
    std::set<std::string> m_looked_up;
    // Proxies with an entry in the store, as far as this run knows.
    std::set<std::string> m_stored;
    std::uint64_t m_generation = 0;
};

// "host:port", or the host alone when the port is not known.
[[nodiscard]] std::string proxy_name(const platform::ProxyChallenge& challenge);

// The attributes of a proxy's item in the secret store.
[[nodiscard]] std::map<std::string, std::string> proxy_secret_attributes(const platform::ProxyChallenge& challenge);

} // namespace quillmere
