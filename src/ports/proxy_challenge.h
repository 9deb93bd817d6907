#pragma once
// A proxy that asks for a login (HTTP 407): who met it, and the question to the user.

#include <functional>
#include <optional>
#include <string>

namespace quillmere::platform {

// The page's engine and the shell's own HTTP client each keep what they were given, so a
// second ask from the same one means the proxy refused it.
enum class ProxyAsker { Page, Shell };

struct ProxyChallenge {
    std::string host;
    int port = 0; // 0: not known (the engine names only the host)
    std::string realm;
    ProxyAsker asker = ProxyAsker::Page;
};

struct ProxyCredentials {
    std::string user;
    std::string password;
};

struct ProxyLoginPrompt {
    std::string proxy; // "host:port"
    std::string realm;
    std::string user; // filled in already
    bool remember = false;
    // The proxy refused the last user name and password.
    bool refused = false;
};

struct ProxyLoginAnswer {
    std::string user;
    std::string password;
    bool remember = false;
};

class ProxyLoginDialog {
public:
    virtual ~ProxyLoginDialog() = default;
    // Shown without blocking; `on_answer` runs once, with nothing when the user cancels.
    virtual void ask(const ProxyLoginPrompt& prompt, std::function<void(std::optional<ProxyLoginAnswer>)> on_answer) = 0;
};

// How an adapter hands a challenge to the shell: `reply` may run later, with nothing for no login.
using ProxyLoginHandler = std::function<void(
    const ProxyChallenge& challenge, std::function<void(std::optional<ProxyCredentials>)> reply)>;

} // namespace quillmere::platform
