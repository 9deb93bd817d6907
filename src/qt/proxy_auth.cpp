/*
 * Answers proxy login challenges from web pages and from the shell's own Qt Network requests, and
 * repeats shell requests once a login has been given. A page's challenge is answered inside the
 * signal; a network one goes through ProxyLoginWaits, which blocks the asking thread while the
 * handler runs on the application's thread. Without a login at once the request fails, and
 * ProxyRetryingHttp holds that result until no question is open, then sends again or passes it on.
 */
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
            ProxyChallenge challenge{host.toStdString(), port_of(host), authenticator->realm().toStdString(),
                ProxyAsker::Page, url, page.loading_document(url)};
            // The engine says nothing of what a request sent; only a document's first ask is known.
            if (challenge.document && page.take_document_request(url))
                challenge.sent = ProxySent::Nothing;
            // What the page needs again once a login is given, the shell loads itself.
            const auto credentials = handler(challenge, {});
            if (!credentials) {
                // A null authenticator cancels the request.
                *authenticator = QAuthenticator();
                return;
            }
            authenticator->setUser(QString::fromStdString(credentials->user));
            authenticator->setPassword(QString::fromStdString(credentials->password));
        });
}

// Must not be called on the application's thread: the handler is queued there and could not run
// while this blocks. Returns nothing if the handler has no login yet or close() comes first.
std::optional<ProxyCredentials> ProxyLoginWaits::wait(const ProxyLoginHandler& handler, const ProxyChallenge& challenge)
{
    // Shared because close() can end the wait before the queued call runs, which then still needs
    // a slot to write to.
    auto slot = std::make_shared<Slot>();
    QMetaObject::invokeMethod(
        qApp,
        [self = shared_from_this(), handler, challenge, slot] {
            // Counted before the handler runs, since its callback takes one off through ended(). A
            // handler that returns no login must call it once, or the continuations in m_after
            // stay held.
            ++self->m_open;
            auto credentials = handler(challenge, [self](bool login) { self->ended(login); });
            if (credentials)
                --self->m_open; // given: no retry comes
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
        // Set under the mutex, so a waiter cannot test the flag and then sleep through the
        // notification.
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_answered.notify_all();
    // Their requests go with the client.
    m_after.clear();
}

void ProxyLoginWaits::after_questions(std::uint64_t logins, std::function<void(bool login)> then)
{
    // m_after has no lock, so this belongs on the application's thread, like ended(). A login
    // counts as given when the counter has moved: read at 3, now 4, passes true.
    if (m_open > 0)
        m_after.emplace_back(logins, std::move(then));
    else
        then(m_logins != logins);
}

void ProxyLoginWaits::ended(bool login)
{
    --m_open;
    if (login)
        ++m_logins;
    // With two questions open, a login for the first only raises the counter; the end of the
    // second, even without a login, releases the continuations, and those with an older reading
    // get true.
    if (m_open > 0)
        return;
    // Emptied before the loop, so a continuation that registers again does not grow the list being
    // walked.
    for (auto& [since, then] : std::exchange(m_after, {}))
        then(m_logins != since);
}

ProxyRetryingHttp::ProxyRetryingHttp(std::unique_ptr<HttpClient> inner, std::shared_ptr<ProxyLoginWaits> waits)
    : m_inner(std::move(inner)), m_waits(std::move(waits))
{
}

std::function<void(HttpResult)> ProxyRetryingHttp::retrying(
    std::function<void(std::function<void(HttpResult)>)> again, std::function<void(HttpResult)> done, int left)
{
    // The counter is read before the request goes out, so a login given while it is under way
    // counts too.
    return [this, again, done, left, logins = m_waits->logins()](HttpResult result) {
        const auto* response = std::get_if<HttpResponse>(&result);
        // Qt Network fails a tunnel the proxy refused without a status.
        if (left == 0 || (response && response->status != 407))
            return done(std::move(result));
        m_waits->after_questions(logins, [this, again, done, left, result = std::move(result)](bool login) mutable {
            if (!login)
                return done(std::move(result));
            // Starting from 2, a request goes out at most three times; the third result is final,
            // even a 407.
            again(retrying(again, done, left - 1));
        });
    };
}

void ProxyRetryingHttp::send(const HttpRequest& request, std::function<void(HttpResult)> done)
{
    const auto again
        = [this, request](std::function<void(HttpResult)> next) { m_inner->send(request, std::move(next)); };
    again(retrying(again, std::move(done), 2));
}

void ProxyRetryingHttp::fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
    std::function<void(HttpResult)> done)
{
    // A refusal's body never reaches the sink: the next try starts it afresh.
    const auto again = [this, request, limit, sink](std::function<void(HttpResult)> next) {
        m_inner->fetch(request, limit, sink, std::move(next));
    };
    again(retrying(again, std::move(done), 2));
}

void answer_network_proxy_logins(
    QNetworkAccessManager& network, ProxyLoginHandler handler, std::shared_ptr<ProxyLoginWaits> waits)
{
    if (!handler)
        return;
    QObject::connect(&network, &QNetworkAccessManager::proxyAuthenticationRequired, &network,
        [handler = std::move(handler), waits = std::move(waits)](
            const QNetworkProxy& proxy, QAuthenticator* authenticator) {
            ProxyChallenge challenge{
                proxy.hostName().toStdString(), proxy.port(), authenticator->realm().toStdString(), ProxyAsker::Shell};
            // Asking again, Qt Network hands over the login the request's connection sent.
            if (authenticator->password().isNull()) {
                // The test is for null, so an empty but non-null password counts as a login
                // already sent.
                challenge.sent = ProxySent::Nothing;
            } else {
                challenge.sent = ProxySent::Login;
                challenge.sent_login = {authenticator->user().toStdString(), authenticator->password().toStdString()};
            }
            // Left untouched, the authenticator fails the request with the proxy's refusal.
            if (const auto credentials = waits->wait(handler, challenge)) {
                authenticator->setUser(QString::fromStdString(credentials->user));
                authenticator->setPassword(QString::fromStdString(credentials->password));
            }
        });
}

} // namespace quillmere::platform
