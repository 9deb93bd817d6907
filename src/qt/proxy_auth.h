#pragma once
// The engine's and Qt Network's proxy logins, answered by the shell. Both take the answer when
// their signal's slot returns: the shell answers at once, with a login or without, and asks
// the user beside the request (see ProxyLoginHandler).

#include "ports/http.h"
#include "ports/proxy_challenge.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace quillmere::platform {

class WebPage;

// The engine names a proxy by its host alone: `port_of` finds its port (0: not known).
void answer_page_proxy_logins(
    WebPage& page, ProxyLoginHandler handler, std::function<int(const QString& host)> port_of);

// Where a network thread waits for the UI thread's answer, which comes at once; close() ends
// every wait without a login, so that the thread can stop even once the UI thread no longer runs
// (called on the UI thread). It also keeps count of the shell's requests refused while a question is open.
class ProxyLoginWaits : public std::enable_shared_from_this<ProxyLoginWaits> {
public:
    [[nodiscard]] std::optional<ProxyCredentials> wait(
        const ProxyLoginHandler& handler, const ProxyChallenge& challenge);
    void close();

    // UI thread only: the logins given so far, and `then` run once no question that refused one
    // of the shell's requests is open any more, with whether a login came since `logins`.
    [[nodiscard]] std::uint64_t logins() const { return m_logins; }
    void after_questions(std::uint64_t logins, std::function<void(bool login)> then);

private:
    struct Slot {
        bool done = false;
        std::optional<ProxyCredentials> credentials;
    };
    void ended(bool login);

    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_closed = false;
    // UI thread only.
    int m_open = 0;
    std::uint64_t m_logins = 0;
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> m_after;
};

// The shell's own requests, sent again when a proxy refused them while its login was asked for
// and the user has since given one: the update check, a download.
class ProxyRetryingHttp final : public HttpClient {
public:
    explicit ProxyRetryingHttp(std::unique_ptr<HttpClient> inner, std::shared_ptr<ProxyLoginWaits> waits);

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;
    void fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
        std::function<void(HttpResult)> done) override;

private:
    // `done`, unless the result was a proxy's refusal that a login given meanwhile may undo: then
    // `again` instead, at most twice.
    std::function<void(HttpResult)> retrying(
        std::function<void(std::function<void(HttpResult)>)> again, std::function<void(HttpResult)> done, int left);

    std::unique_ptr<HttpClient> m_inner;
    std::shared_ptr<ProxyLoginWaits> m_waits;
};

// `network` lives on a thread of its own; its logins are answered on the UI thread.
void answer_network_proxy_logins(
    QNetworkAccessManager& network, ProxyLoginHandler handler, std::shared_ptr<ProxyLoginWaits> waits);

} // namespace quillmere::platform
