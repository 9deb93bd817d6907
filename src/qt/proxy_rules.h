#pragma once
// The proxy decision applied to one request of the shell's own (updates, the install
// announcement), with the engine's rules, so that it takes the path the page takes.

#include "ports/network.h"

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

class QJSEngine;

namespace quillmere::platform {

// Whether `url` skips the proxy under the engine's bypass `rules`: "host", "*.host",
// ".host" (its subdomains), "*" in any place, an optional "scheme://" and ":port",
// "10.0.0.0/8" or "[::1]/128" for addresses, "<local>" for names without a dot.
[[nodiscard]] bool bypassed(const std::vector<std::string>& rules, const QUrl& url);

// A PAC script's answer ("PROXY a:3128; SOCKS5 b:1080; DIRECT") as Qt's proxies, in order.
// Entries Qt cannot speak (HTTPS and SOCKS4 proxies) are left out; nothing usable is direct.
[[nodiscard]] QList<QNetworkProxy> pac_proxies(const QString& answer);

[[nodiscard]] QNetworkProxy qt_proxy(const ProxyServer& server);

class PacHost;
class PacWatchdog;

// A PAC script with the standard helpers (dnsDomainIs, shExpMatch, isInNet, …), every run of
// it under `watchdog`'s time limit.
class PacScript {
public:
    // The script's error, if it does not even define FindProxyForURL or its own code does not
    // finish in time.
    static std::unique_ptr<PacScript> load(
        const QString& source, QString& error, std::shared_ptr<PacWatchdog> watchdog = {});
    ~PacScript();

    // FindProxyForURL's answer for `url`; empty (direct) when the script fails or takes too
    // long, which one log line says.
    [[nodiscard]] QString find(const QUrl& url);

private:
    PacScript();
    // Declared before the engine, which holds it, so that it outlives the engine.
    std::unique_ptr<PacHost> m_host;
    std::unique_ptr<QJSEngine> m_engine;
    std::shared_ptr<PacWatchdog> m_watchdog;
};

// The shell's own requests' proxies under `settings`, as the engine's switches give the page.
class ShellProxyFactory final : public QNetworkProxyFactory {
public:
    explicit ShellProxyFactory(NetworkSettings settings);
    ~ShellProxyFactory() override;

    [[nodiscard]] QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
    // The PAC mode's script; until it is set, and without one, requests go direct.
    void set_pac(std::unique_ptr<PacScript> script);

private:
    const NetworkSettings m_settings;
    std::unique_ptr<PacScript> m_pac;
};

} // namespace quillmere::platform
