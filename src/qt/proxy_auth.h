#pragma once
// The engine's and Qt Network's proxy logins, answered by the shell. Both take the answer when
// their signal's slot returns: the shell answers at once, with a login or without, and asks
// the user beside the request (see ProxyLoginHandler).

#include "ports/proxy_challenge.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

namespace quillmere::platform {

class WebPage;

// The engine names a proxy by its host alone: `port_of` finds its port (0: not known).
void answer_page_proxy_logins(WebPage& page, ProxyLoginHandler handler, std::function<int(const QString& host)> port_of);

// Where a network thread waits for the UI thread's answer, which comes at once; close() ends
// every wait without a login, so that the thread can stop even once the UI thread no longer runs.
class ProxyLoginWaits : public std::enable_shared_from_this<ProxyLoginWaits> {
public:
    [[nodiscard]] std::optional<ProxyCredentials> wait(const ProxyLoginHandler& handler, const ProxyChallenge& challenge);
    void close();

private:
    struct Slot {
        bool done = false;
        std::optional<ProxyCredentials> credentials;
    };
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_closed = false;
};

// `network` lives on a thread of its own; its logins are answered on the UI thread.
void answer_network_proxy_logins(
    QNetworkAccessManager& network, ProxyLoginHandler handler, std::shared_ptr<ProxyLoginWaits> waits);

} // namespace quillmere::platform
