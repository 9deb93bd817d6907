#pragma once
// HttpClient over Qt Network, on a thread of its own so that slow name resolution
// or TLS never competes with the window for the UI thread.

#include "ports/http.h"
#include "ports/network.h"
#include "ports/proxy_challenge.h"

#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace quillmere::platform {

class ShellProxyFactory;
class ProxyLoginWaits;
class PacWatchdog;

class QtHttpClient final : public HttpClient {
public:
    // Requests take the proxy `network` decides, as the page does.
    explicit QtHttpClient(const NetworkSettings& network = {}, ProxyLoginHandler on_proxy_login = {});
    ~QtHttpClient() override;

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;
    // What its proxy logins wait on (see ProxyRetryingHttp).
    [[nodiscard]] std::shared_ptr<ProxyLoginWaits> proxy_logins() const { return m_proxy_logins; }
    void fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
        std::function<void(HttpResult)> done) override;

private:
    // Runs `work` on the network thread, once the proxy script (if any) has been loaded.
    void when_ready(std::function<void()> work);
    void load_pac(const std::string& address);

    QThread m_thread;
    QNetworkAccessManager* m_network = nullptr; // lives on m_thread
    // A proxy's login is asked for on the UI thread while the network thread waits.
    std::shared_ptr<ProxyLoginWaits> m_proxy_logins;
    ShellProxyFactory* m_proxies = nullptr; // owned by m_network
    // Bounds the proxy script's runs; closed when the client goes.
    std::shared_ptr<PacWatchdog> m_pac_watchdog;
    // Only touched on m_thread.
    bool m_pac_pending = false;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace quillmere::platform
