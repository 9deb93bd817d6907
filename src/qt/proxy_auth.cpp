#include "qt/proxy_auth.h"

#include "qt/web_page.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

namespace quillmere::platform {

void answer_page_proxy_logins(WebPage& page, ProxyLoginHandler handler, std::function<int(const QString& host)> port_of)
{
    QObject::connect(&page, &QWebEnginePage::proxyAuthenticationRequired, &page,
        [&page, handler = std::move(handler), port_of = std::move(port_of)](
            const QUrl& url, QAuthenticator* authenticator, const QString& host) {
            const ProxyChallenge challenge{host.toStdString(), port_of(host), authenticator->realm().toStdString(),
                ProxyAsker::Page, url, page.loading_document(url)};
            const auto credentials = handler(challenge);
            if (!credentials) {
                // A null authenticator cancels the request.
                *authenticator = QAuthenticator();
                return;
            }
            authenticator->setUser(QString::fromStdString(credentials->user));
            authenticator->setPassword(QString::fromStdString(credentials->password));
        });
}

std::optional<ProxyCredentials> ProxyLoginWaits::wait(const ProxyLoginHandler& handler, const ProxyChallenge& challenge)
{
    auto slot = std::make_shared<Slot>();
    QMetaObject::invokeMethod(
        qApp,
        [self = shared_from_this(), handler, challenge, slot] {
            auto credentials = handler(challenge);
            {
                std::lock_guard lock(self->m_mutex);
                slot->done = true;
                slot->credentials = std::move(credentials);
            }
            self->m_answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [&] { return slot->done || m_closed; });
    return slot->credentials;
}

void ProxyLoginWaits::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_answered.notify_all();
}

void answer_network_proxy_logins(
    QNetworkAccessManager& network, ProxyLoginHandler handler, std::shared_ptr<ProxyLoginWaits> waits)
{
    if (!handler)
        return;
    QObject::connect(&network, &QNetworkAccessManager::proxyAuthenticationRequired, &network,
        [handler = std::move(handler), waits = std::move(waits)](
            const QNetworkProxy& proxy, QAuthenticator* authenticator) {
            const ProxyChallenge challenge{proxy.hostName().toStdString(), proxy.port(),
                authenticator->realm().toStdString(), ProxyAsker::Shell};
            // Left untouched, the authenticator fails the request with the proxy's refusal.
            if (const auto credentials = waits->wait(handler, challenge)) {
                authenticator->setUser(QString::fromStdString(credentials->user));
                authenticator->setPassword(QString::fromStdString(credentials->password));
            }
        });
}

} // namespace quillmere::platform
