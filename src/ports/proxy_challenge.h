#pragma once
// A proxy that asks for a login (HTTP 407): who met it, and the question to the user.

#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace quillmere::platform {

enum class ProxyAsker { Page, Shell };

struct ProxyCredentials {
    std::string user;
    std::string password;
};

// What the request that met the proxy had sent it, as far as its adapter can tell. Only the same
// request asking again after it sent the login means the proxy refused that login: others of the
// same URL racing it ask once each before the engine keeps the login.
enum class ProxySent {
    Unknown, // the adapter cannot tell (then a second ask for the same asker and URL counts)
    Nothing, // this request's first ask: it has sent no login
    Login, // it sent `sent_login`
};

struct ProxyChallenge {
    std::string host;
    int port = 0; // 0: not known (the engine names only the host)
    std::string realm;
    ProxyAsker asker = ProxyAsker::Page;
    // The page's request that met the proxy (Qt Network does not say which of the shell's did).
    QUrl url = {};
    // That request is the window's own document, not something its page loads.
    bool document = false;
    ProxySent sent = ProxySent::Unknown;
    // With ProxySent::Login; compared, never shown.
    ProxyCredentials sent_login = {};
};

struct ProxyLoginPrompt {
    std::string proxy; // "host:port"
    // What the proxy says of itself, as shown: quoted and cut short (see proxy_realm_text);
    // empty when it says nothing.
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
    virtual void ask(const ProxyLoginPrompt& prompt, std::function<void(std::optional<ProxyLoginAnswer>)> on_answer)
        = 0;
};

// How an adapter hands a challenge to the shell, on the UI thread: the login to send now, or
// nothing to refuse the request now. The engine and Qt Network take the answer when their
// signal returns, and a question to the user must never hold them: it goes on without the
// request, and the shell loads the page's document again once it has the login. When the answer
// is nothing, `retry` (if given) runs once on the UI thread: at once with false when nothing is
// asked, or when the question ends, with true once a login is given (the request may be sent
// again: it will then be answered at once).
using ProxyRetry = std::function<void(bool login)>;
using ProxyLoginHandler
    = std::function<std::optional<ProxyCredentials>(const ProxyChallenge& challenge, ProxyRetry retry)>;

} // namespace quillmere::platform
