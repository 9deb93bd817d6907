#include "qt/http_client.h"

#include "shared/http_body.h"
#include "qt/pac_watchdog.h"
#include "qt/proxy_auth.h"
#include "qt/proxy_rules.h"
#include "ports/log.h"

#include <QFile>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillmere::platform {
namespace {

// How much of a streamed body may wait in memory before the sink has taken it.
constexpr qint64 kStreamBufferBytes = 256 * 1024;
// A proxy script is a few kilobytes; the engine gives up on one after a similar wait.
constexpr std::uint64_t kPacScriptLimit = 1024 * 1024;
constexpr int kPacTimeLimitMs = 30000;

// Keeps a body for send(); the cap is checked before every write.
class BodyBuffer final : public HttpSink {
public:
    std::optional<std::string> write(std::span<const char> bytes) override
    {
        m_body.append(bytes.data(), bytes.size());
        return std::nullopt;
    }
    [[nodiscard]] std::string take() { return std::move(m_body); }

private:
    std::string m_body;
};

void deliver(std::function<void(HttpResult)> done, HttpResult result)
{
    QMetaObject::invokeMethod(
        qApp, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

// Starts one exchange on the network thread. `fail` records why it was cut short (the
// first reason counts) and aborts it. The body is asked for as it is stored, so that its
// announced length counts the bytes the caps and the sink take.
QNetworkReply* start(QNetworkAccessManager* network, const HttpRequest& request,
    const std::shared_ptr<std::optional<std::string>>& failure)
{
    QNetworkRequest out(QUrl(QString::fromStdString(request.url)));
    if (!request.user_agent.empty())
        out.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(request.user_agent));
    out.setRawHeader("Accept-Encoding", "identity");
    if (!request.content_type.empty())
        out.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromStdString(request.content_type));
    if (request.timeout_ms > 0)
        out.setTransferTimeout(request.timeout_ms);
    // Redirects only to the same or a safer scheme, never from https to http; where the
    // request has its own rule, only where that allows.
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        request.redirect_allowed ? QNetworkRequest::UserVerifiedRedirectPolicy
                                 : QNetworkRequest::NoLessSafeRedirectPolicy);
    auto* reply = network->sendCustomRequest(
        out, QByteArray::fromStdString(request.method), QByteArray::fromStdString(request.body));
    if (request.redirect_allowed)
        QObject::connect(reply, &QNetworkReply::redirected, reply,
            [reply, failure, allowed = request.redirect_allowed](const QUrl& url) {
                const auto target = url.toString(QUrl::FullyEncoded).toStdString();
                if (allowed(target)) {
                    Q_EMIT reply->redirectAllowed();
                    return;
                }
                if (!*failure)
                    *failure = "redirect to " + target + " refused";
                reply->abort();
            });
    // The transfer timeout restarts with every byte; the whole exchange has its own limit.
    if (request.timeout_ms > 0)
        QTimer::singleShot(request.timeout_ms, reply, [reply] { reply->abort(); });
    return reply;
}

// How far the body of `reply` has come, `received` bytes of it taken.
BodyEnd body_end(QNetworkReply* reply, std::uint64_t received)
{
    BodyEnd end;
    end.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    end.network_error = reply->error();
    end.error_text = reply->errorString().toStdString();
    if (const auto length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
        end.announced = length.toULongLong();
    const auto encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    end.encoded = !encoding.isEmpty() && encoding != "identity";
    end.received = received;
    return end;
}

// Gives the exchange up, through `fail`, once nothing has arrived for `stall_ms`: every byte,
// and the headers, start the wait again.
template <class Fail>
void watch_for_stall(QNetworkReply* reply, int stall_ms, const std::shared_ptr<std::uint64_t>& received, Fail fail)
{
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(stall_ms);
    QObject::connect(timer, &QTimer::timeout, reply,
        [reply, stall_ms, received, fail] { fail(stall_failure(body_end(reply, *received), stall_ms)); });
    const auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start();
}

int status_of(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool is_success(QNetworkReply* reply)
{
    const auto status = status_of(reply);
    return status >= 200 && status <= 299;
}

// A redirect Qt follows by itself: its own headers come first.
bool is_redirect(QNetworkReply* reply)
{
    const auto status = status_of(reply);
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

HttpResponse response_of(QNetworkReply* reply)
{
    return HttpResponse{status_of(reply), {}, reply->rawHeader("Retry-After").toStdString()};
}

// Once the reply has finished: its status, or why there is none.
HttpResult outcome(QNetworkReply* reply, const std::optional<std::string>& failure)
{
    if (failure)
        return *failure;
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool cut_off = reply->error() == QNetworkReply::OperationCanceledError;
    if (cut_off || !status.isValid())
        return (cut_off ? QStringLiteral("no answer within the time limit") : reply->errorString()).toStdString();
    return response_of(reply);
}

std::optional<std::uint64_t> announced_length(QNetworkReply* reply)
{
    const auto length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? std::optional<std::uint64_t>(length.toULongLong()) : std::nullopt;
}

// One exchange on the network thread, its successful body handed to `sink` (`what` under the
// cap `limit`) as it arrives. Without a sink, or with a status other than success, the
// exchange ends with the headers: nothing the caller does not read is taken. `finished` runs
// on the network thread.
void exchange(QNetworkAccessManager* network, const HttpRequest& request, std::uint64_t limit,
    std::shared_ptr<HttpSink> sink, std::string_view what, std::function<void(HttpResult)> finished)
{
    auto failure = std::make_shared<std::optional<std::string>>();
    auto* reply = start(network, request, failure);
    const auto fail = [reply, failure](std::string reason) {
        if (!*failure)
            *failure = std::move(reason);
        reply->abort();
    };
    auto at_headers = std::make_shared<bool>(false);
    // Bounded as soon as Qt's own network thread holds the request, before anything of the
    // answer can come: a body that floods in while this thread is busy would otherwise pile up
    // in the reply before its headers are even seen here.
    const auto bound = [reply] { reply->setReadBufferSize(kStreamBufferBytes); };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, bound);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, bound);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, sink, what, fail, at_headers] {
        if (is_redirect(reply))
            return;
        if (!sink || !is_success(reply)) {
            *at_headers = true;
            return reply->abort();
        }
        if (auto refusal = body_refusal(what, announced_length(reply), 0, limit))
            return fail(*refusal);
        // Bounded, so a sink slower than the network holds the transfer back instead of
        // letting the body pile up in memory. Set (again) once the exchange is under way: Qt 6.4
        // drops a size set before its network thread has taken the request on.
        reply->setReadBufferSize(kStreamBufferBytes);
    });
    auto received = std::make_shared<std::uint64_t>(0);
    if (request.stall_timeout_ms > 0)
        watch_for_stall(reply, request.stall_timeout_ms, received, fail);
    const auto take = [reply, limit, sink, what, received, failure, at_headers, fail] {
        // Read until a read comes back empty: only that one tells the network thread the
        // buffer has room again, and a full buffer read in one piece would stall it.
        while (sink && !*failure && !*at_headers) {
            const auto chunk = reply->read(kStreamBufferBytes);
            if (chunk.isEmpty())
                return;
            *received += static_cast<std::uint64_t>(chunk.size());
            if (auto refusal = body_refusal(what, std::nullopt, *received, limit))
                return fail(*refusal);
            if (auto error = sink->write(std::span(chunk.constData(), static_cast<size_t>(chunk.size()))))
                return fail(*error);
        }
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    // What is left is taken before the end is judged: the length check counts it.
    QObject::connect(reply, &QNetworkReply::finished, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply,
        [reply, failure, received, at_headers, finished = std::move(finished)]() mutable {
            reply->deleteLater();
            if (*at_headers && !*failure)
                return finished(response_of(reply));
            auto result = outcome(reply, *failure);
            // A connection lost after the headers still leaves a status, and Qt 6.4 may
            // even end such a reply without an error: a body cut short must not reach the
            // caller (the signature check, the manifest's reader) as if it were whole.
            if (std::holds_alternative<HttpResponse>(result))
                if (auto interruption = body_interruption(body_end(reply, *received)))
                    result = *interruption;
            finished(std::move(result));
        });
}

} // namespace

QtHttpClient::QtHttpClient(const NetworkSettings& network, ProxyLoginHandler on_proxy_login)
    : m_proxy_logins(std::make_shared<ProxyLoginWaits>())
{
    m_thread.setObjectName(QStringLiteral("quillmere-http"));
    m_network = new QNetworkAccessManager;
    answer_network_proxy_logins(*m_network, std::move(on_proxy_login), m_proxy_logins);
    m_proxies = new ShellProxyFactory(network);
    m_network->setProxyFactory(m_proxies);
    m_network->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_network, &QObject::deleteLater);
    m_thread.start();
    if (network.proxy == ProxyMode::Pac) {
        m_pac_watchdog = std::make_shared<PacWatchdog>();
        m_pac_pending = true;
        QMetaObject::invokeMethod(m_network, [this, url = network.pac_url] { load_pac(url); });
    }
}

void QtHttpClient::when_ready(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_network, [this, work = std::move(work)]() mutable {
        if (m_pac_pending)
            m_waiting.push_back(std::move(work));
        else
            work();
    });
}

void QtHttpClient::load_pac(const std::string& address)
{
    const QUrl url(QString::fromStdString(address));
    const auto loaded = [this, url](const QByteArray& text, const QString& failure) {
        QString error = failure;
        auto script = error.isEmpty() ? PacScript::load(QString::fromUtf8(text), error, m_pac_watchdog) : nullptr;
        if (script)
            log::info(log::target::network, "proxy script {} loaded for the shell's own requests",
                url.toDisplayString().toStdString());
        else
            log::warn(log::target::network, "proxy script {} unusable: {}; the shell's own requests go direct",
                url.toDisplayString().toStdString(), error.toStdString());
        m_proxies->set_pac(std::move(script));
        m_pac_pending = false;
        for (auto& work : std::exchange(m_waiting, {}))
            work();
    };
    constexpr std::string_view what = "the script";
    if (url.isLocalFile()) {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return loaded({}, file.errorString());
        if (auto refusal = body_refusal(what, static_cast<std::uint64_t>(file.size()), 0, kPacScriptLimit))
            return loaded({}, QString::fromStdString(*refusal));
        return loaded(file.read(static_cast<qint64>(kPacScriptLimit)), {});
    }
    // Fetched direct: the factory has no script yet.
    HttpRequest request;
    request.url = address;
    request.timeout_ms = kPacTimeLimitMs;
    auto buffer = std::make_shared<BodyBuffer>();
    exchange(m_network, request, kPacScriptLimit, buffer, what, [loaded, buffer](HttpResult result) {
        if (const auto* error = std::get_if<std::string>(&result))
            return loaded({}, QString::fromStdString(*error));
        if (const auto status = std::get<HttpResponse>(result).status; status < 200 || status > 299)
            return loaded({}, QStringLiteral("answered HTTP %1").arg(status));
        loaded(QByteArray::fromStdString(buffer->take()), {});
    });
}

QtHttpClient::~QtHttpClient()
{
    // A request waiting for a proxy login would hold the thread forever.
    m_proxy_logins->close();
    // So would a proxy script that never returns.
    if (m_pac_watchdog)
        m_pac_watchdog->close();
    m_thread.quit();
    m_thread.wait();
}

void QtHttpClient::send(const HttpRequest& request, std::function<void(HttpResult)> done)
{
    when_ready([network = m_network, request, done = std::move(done)]() mutable {
        auto buffer = request.body_limit > 0 ? std::make_shared<BodyBuffer>() : nullptr;
        exchange(network, request, request.body_limit, buffer, "the answer",
            [buffer, done = std::move(done)](HttpResult result) mutable {
                if (auto* response = std::get_if<HttpResponse>(&result); response && buffer)
                    response->body = buffer->take();
                deliver(std::move(done), std::move(result));
            });
    });
}

void QtHttpClient::fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
    std::function<void(HttpResult)> done)
{
    when_ready([network = m_network, request, limit, sink = std::move(sink), done = std::move(done)]() mutable {
        exchange(network, request, limit, std::move(sink), "the download",
            [done = std::move(done)](HttpResult result) mutable { deliver(std::move(done), std::move(result)); });
    });
}

} // namespace quillmere::platform
