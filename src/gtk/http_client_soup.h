#pragma once
// HttpClient over libsoup 3 on the UI thread's GLib main context: every call is asynchronous
// (GIO resolves names on its own threads), so no request ever holds the window.

#include "gtk/glib_ptr.h"
#include "ports/http.h"
#include "ports/network.h"
#include "ports/proxy_challenge.h"

#include <libsoup/soup.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillmere::platform {

// The certificate authorities the shell's own requests trust when the administrator adds some:
// the system's and those, in a database GIO reads from a private file that goes with this.
class SoupTrustFile {
public:
    explicit SoupTrustFile(const std::vector<std::string>& extra_ca_files);
    ~SoupTrustFile();
    SoupTrustFile(const SoupTrustFile&) = delete;
    SoupTrustFile& operator=(const SoupTrustFile&) = delete;

    // Nothing without extras or SSL_CERT_FILE: GIO's default database (the system's store) serves.
    [[nodiscard]] GTlsDatabase* database() const { return m_database.get(); }

private:
    std::string m_path;
    GOwned<GTlsDatabase> m_database;
};

class SoupHttpClient final : public HttpClient {
public:
    // Requests take the proxy `network` decides, as the page does, and trust the system's
    // authorities with its extra files; a proxy's 407 goes to `on_proxy_login`.
    explicit SoupHttpClient(const NetworkSettings& network = {}, ProxyLoginHandler on_proxy_login = {});
    ~SoupHttpClient() override;
    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;
    void fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
        std::function<void(HttpResult)> done) override;

    // One request under way (defined with the client's code).
    struct Exchange;
    [[nodiscard]] const ProxyLoginHandler& proxy_login_handler() const { return m_on_proxy_login; }
    [[nodiscard]] SoupSession* session() const { return m_session.get(); }
    // `exchange` has answered its caller.
    void forget(const std::shared_ptr<Exchange>& exchange);

private:
    void begin(std::shared_ptr<Exchange> exchange);

    SoupTrustFile m_trust;
    GOwned<SoupSession> m_session;
    ProxyLoginHandler m_on_proxy_login;
    // Under way; cancelled, their answers dropped, when the client goes.
    std::set<std::shared_ptr<Exchange>> m_exchanges;
};

} // namespace quillmere::platform
