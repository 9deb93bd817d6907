#pragma once
// The engine's and Qt Network's proxy logins, answered by the shell. Both want the answer
// before their signal's slot returns, while the shell may have to ask the user first.

#include "ports/proxy_challenge.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QWebEnginePage;

namespace quillmere::platform {

// The engine names a proxy by its host alone: `port_of` finds its port (0: not known).
void answer_page_proxy_logins(
    QWebEnginePage& page, ProxyLoginHandler handler, std::function<int(const QString& host)> port_of);

// Where a network thread waits for an answer from the UI thread; close() ends every wait
// without a login, so that the thread can stop.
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

// `network` lives on a thread of its own; its logins are asked for on the UI thread.
void answer_network_proxy_logins(
    QNetworkAccessManager& network, ProxyLoginHandler handler, std::shared_ptr<ProxyLoginWaits> waits);

} // namespace quillmere::platform
