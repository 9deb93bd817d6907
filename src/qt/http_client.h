#pragma once
// HttpClient over Qt Network, on a thread of its own so that slow name resolution
// or TLS never competes with the window for the UI thread.

#include "ports/http.h"

#include <QThread>

class QNetworkAccessManager;

namespace quillmere::platform {

class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;
    void fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
        std::function<void(HttpResult)> done) override;

private:
    QThread m_thread;
    QNetworkAccessManager* m_network = nullptr; // lives on m_thread
};

} // namespace quillmere::platform
