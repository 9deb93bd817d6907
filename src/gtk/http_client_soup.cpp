#include "gtk/http_client_soup.h"

#include "gtk/glib_tasks.h"
#include "ports/log.h"
#include "shared/http_body.h"
#include "shared/trust_bundle.h"

#include <glib/gstdio.h>

#include <fcntl.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::platform {
namespace {

// How much of a body is read at a time; the caps are checked on every piece.
constexpr gsize kReadBytes = 64 * 1024;
// A refused request is sent again at most this often once a proxy login has been given.
constexpr int kProxyRetries = 2;

bool is_success(int status)
{
    return status >= 200 && status <= 299;
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `url` for the log: without a user name or password.
std::string shown_url(const std::string& url)
{
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return "(unreadable URL)";
    auto shown = take_string(g_uri_to_string_partial(parsed, G_URI_HIDE_USERINFO));
    g_uri_unref(parsed);
    return shown;
}

std::string proxy_uri(const ProxyServer& server)
{
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return server.scheme + "://" + (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

// The decision of `network` for the shell's own requests, as a GIO proxy resolver; nothing:
// the desktop's own (GIO's default resolver reads GNOME's settings or the environment).
GOwned<GProxyResolver> proxy_resolver(const NetworkSettings& network, bool& direct)
{
    direct = false;
    switch (network.proxy) {
    case ProxyMode::System:
        return nullptr;
    case ProxyMode::Direct:
        direct = true;
        return nullptr;
    case ProxyMode::Pac:
        // GIO runs proxy scripts only through libproxy's script modules, which this system
        // does not have for a script named here.
        log::warn(log::target::network,
            "proxy script {} unusable: the GTK build cannot run proxy scripts; the shell's own requests go direct",
            shown_url(network.pac_url));
        direct = true;
        return nullptr;
    case ProxyMode::Fixed:
        break;
    }
    std::vector<const gchar*> ignored;
    for (const auto& rule : network.bypass) {
        // GIO has no word for names without a dot; its other forms are the engine's.
        if (rule == "<local>") {
            log::warn(log::target::network, "proxy bypass rule <local> is not applied to the shell's own requests");
            continue;
        }
        ignored.push_back(rule.c_str());
    }
    ignored.push_back(nullptr);
    // Without a proxy for a scheme, that scheme goes direct.
    auto* resolver
        = G_SIMPLE_PROXY_RESOLVER(g_simple_proxy_resolver_new("direct://", const_cast<gchar**>(ignored.data())));
    if (network.http_proxy)
        g_simple_proxy_resolver_set_uri_proxy(resolver, "http", proxy_uri(*network.http_proxy).c_str());
    if (network.https_proxy)
        g_simple_proxy_resolver_set_uri_proxy(resolver, "https", proxy_uri(*network.https_proxy).c_str());
    return GOwned<GProxyResolver>(G_PROXY_RESOLVER(resolver));
}

// The system's bundle (or SSL_CERT_FILE's) and the administrator's extra files, as one PEM
// text; empty when there is neither, and GIO's default (the system's store) serves as it is.
std::string trusted_authorities(const std::vector<std::string>& extra_ca_files)
{
    // A bundle that OpenSSL's SSL_CERT_FILE names stands for the system's store, as the page's
    // engine takes it; GIO's default database never reads it.
    const auto* cert_file = g_getenv("SSL_CERT_FILE");
    if (extra_ca_files.empty() && (!cert_file || !*cert_file))
        return {};
    const auto paths = system_trust_paths(cert_file ? std::optional<std::string>(cert_file) : std::nullopt,
        [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE; });
    std::string pem;
    for (const auto& path : paths) {
        gchar* text = nullptr;
        gsize length = 0;
        if (g_file_get_contents(path.c_str(), &text, &length, nullptr))
            pem.append(GOwnedString(text).get(), length);
        pem += "\n";
    }
    for (const auto& path : extra_ca_files) {
        GError* failure = nullptr;
        GList* found = g_tls_certificate_list_new_from_file(path.c_str(), &failure);
        const GOwnedError error(failure);
        if (!found) {
            log::warn(log::target::lib, "trusted certificates: no certificate in {}", path);
            continue;
        }
        for (auto* at = found; at; at = at->next) {
            gchar* text = nullptr;
            g_object_get(at->data, "certificate-pem", &text, nullptr);
            pem += take_string(text) + "\n";
        }
        g_list_free_full(found, g_object_unref);
    }
    return pem;
}

} // namespace

SoupTrustFile::SoupTrustFile(const std::vector<std::string>& extra_ca_files)
{
    const auto pem = trusted_authorities(extra_ca_files);
    if (pem.empty())
        return;
    // GIO reads a database from a file, and again whenever it likes: one private to this user,
    // kept as long as the client.
    auto path = std::string(g_get_user_runtime_dir()) + "/quillmere-trust-XXXXXX.pem";
    const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        log::warn(log::target::lib, "trusted certificates: cannot write {}", path);
        return;
    }
    g_close(fd, nullptr);
    m_path = path;
    GError* failure = nullptr;
    if (g_file_set_contents(m_path.c_str(), pem.data(), static_cast<gssize>(pem.size()), &failure))
        m_database.reset(g_tls_file_database_new(m_path.c_str(), &failure));
    const GOwnedError error(failure);
    if (!m_database)
        log::warn(log::target::lib, "trusted certificates: {}", error_text(error.get()));
}

SoupTrustFile::~SoupTrustFile()
{
    if (!m_path.empty())
        g_unlink(m_path.c_str());
}

// One request on its way, with what it has received; tried again as a whole after a proxy login.
struct SoupHttpClient::Exchange : std::enable_shared_from_this<SoupHttpClient::Exchange> {
    SoupHttpClient* client = nullptr; // nullptr once the client has gone
    HttpRequest request;
    std::uint64_t limit = 0;
    std::shared_ptr<HttpSink> sink;
    std::string_view what;
    std::function<void(HttpResult)> done;
    int retries_left = kProxyRetries;

    // This attempt's.
    GOwned<SoupMessage> message;
    GOwned<GCancellable> cancellable;
    GOwned<GInputStream> stream;
    std::optional<std::string> failure;
    std::optional<std::uint64_t> announced;
    bool encoded = false;
    std::uint64_t received = 0;
    guint deadline = 0;
    guint stall = 0;
    bool ended = false;
    // A proxy login was refused for now and asked for: the answer, once known, and the result
    // that waits for it.
    bool login_asked = false;
    std::optional<bool> login_given;
    std::optional<HttpResult> waiting;
    std::vector<char> buffer = std::vector<char>(kReadBytes);

    [[nodiscard]] int status() const { return message ? static_cast<int>(soup_message_get_status(message.get())) : 0; }

    [[nodiscard]] BodyEnd body_end(int network_error = 0, std::string error_text = {}) const
    {
        return BodyEnd{status(), network_error, std::move(error_text), announced, encoded, received};
    }

    [[nodiscard]] HttpResponse response() const
    {
        const char* retry_after = message
            ? soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Retry-After")
            : nullptr;
        return HttpResponse{status(), {}, retry_after ? retry_after : ""};
    }

    // Cuts the exchange short for `reason` (the first one counts); its pending call then ends.
    void fail(std::string reason)
    {
        if (!failure)
            failure = std::move(reason);
        if (cancellable)
            g_cancellable_cancel(cancellable.get());
    }

    void stop_timers()
    {
        for (auto* id : {&deadline, &stall})
            if (const auto source = std::exchange(*id, 0u))
                cancel_later(source);
    }
};

namespace {

using Exchange = SoupHttpClient::Exchange;
using Holder = std::shared_ptr<Exchange>;

// A strong reference for a GLib callback's user data, taken back once in the callback.
gpointer hold(const Holder& exchange)
{
    return new Holder(exchange);
}

Holder release(gpointer data)
{
    std::unique_ptr<Holder> held(static_cast<Holder*>(data));
    return std::move(*held);
}

void finish(const Holder& exchange, HttpResult result);
void start_attempt(const Holder& exchange, SoupSession* session);

void restart_stall(const Holder& exchange)
{
    if (exchange->request.stall_timeout_ms <= 0)
        return;
    if (exchange->stall)
        cancel_later(exchange->stall);
    std::weak_ptr<Exchange> weak = exchange;
    exchange->stall = run_later(exchange->request.stall_timeout_ms, [weak] {
        if (auto self = weak.lock()) {
            self->stall = 0;
            self->fail(stall_failure(self->body_end(), self->request.stall_timeout_ms));
        }
    });
}

// Redirects only to the same or a safer scheme, never from https to http; where the request
// has its own rule, only where that allows.
void on_got_headers(SoupMessage* message, gpointer data)
{
    auto& exchange = *static_cast<Exchange*>(data);
    const int status = static_cast<int>(soup_message_get_status(message));
    if (!is_redirect(status))
        return;
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!location)
        return;
    GUri* base = soup_message_get_uri(message);
    GError* failure = nullptr;
    GUri* resolved = g_uri_parse_relative(base, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &failure);
    const GOwnedError error(failure);
    if (!resolved)
        return;
    const auto target = take_string(g_uri_to_string(resolved));
    const bool downgrade
        = std::string_view(g_uri_get_scheme(base)) == "https" && std::string_view(g_uri_get_scheme(resolved)) == "http";
    g_uri_unref(resolved);
    const bool allowed = exchange.request.redirect_allowed ? exchange.request.redirect_allowed(target) : !downgrade;
    if (!allowed)
        exchange.fail("redirect to " + target + " refused");
}

// A proxy's 407: the shell's answer now, a login or none; without one the request ends with
// the proxy's refusal and, once a login is given, is sent again.
gboolean on_authenticate(SoupMessage*, SoupAuth* auth, gboolean, gpointer data)
{
    auto& exchange = *static_cast<Exchange*>(data);
    if (!soup_auth_is_for_proxy(auth) || !exchange.client)
        return FALSE;
    const auto& handler = exchange.client->proxy_login_handler();
    if (!handler)
        return FALSE;
    std::string host = soup_auth_get_authority(auth);
    int port = 0;
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const char* realm = soup_auth_get_realm(auth);
    const ProxyChallenge challenge{host, port, realm ? realm : "", ProxyAsker::Shell};
    std::weak_ptr<Exchange> weak = exchange.shared_from_this();
    exchange.login_asked = false;
    auto credentials = handler(challenge, [weak](bool login) {
        auto self = weak.lock();
        if (!self)
            return;
        self->login_given = login;
        if (self->waiting) {
            auto result = std::move(*self->waiting);
            self->waiting.reset();
            finish(self, std::move(result));
        }
    });
    if (!credentials) {
        exchange.login_asked = true;
        return FALSE;
    }
    soup_auth_authenticate(auth, credentials->user.c_str(), credentials->password.c_str());
    return TRUE;
}

void read_more(const Holder& exchange);

void on_read(GObject* source, GAsyncResult* result, gpointer data)
{
    const auto exchange = release(data);
    GError* failure = nullptr;
    const auto count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &failure);
    const GOwnedError error(failure);
    if (exchange->failure)
        return finish(exchange, *exchange->failure);
    if (count < 0) {
        auto end = exchange->body_end(1, error_text(error.get()));
        return finish(exchange, body_interruption(end).value_or(error_text(error.get())));
    }
    if (count == 0) {
        // What came is judged whole only when all that was announced has come.
        if (auto interruption = body_interruption(exchange->body_end()))
            return finish(exchange, *interruption);
        return finish(exchange, exchange->response());
    }
    exchange->received += static_cast<std::uint64_t>(count);
    if (auto refusal = body_refusal(exchange->what, std::nullopt, exchange->received, exchange->limit))
        return finish(exchange, *refusal);
    if (auto refusal = exchange->sink->write(std::span(exchange->buffer.data(), static_cast<std::size_t>(count))))
        return finish(exchange, *refusal);
    restart_stall(exchange);
    read_more(exchange);
}

void read_more(const Holder& exchange)
{
    g_input_stream_read_async(exchange->stream.get(), exchange->buffer.data(), exchange->buffer.size(),
        G_PRIORITY_DEFAULT, exchange->cancellable.get(), on_read, hold(exchange));
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data)
{
    const auto exchange = release(data);
    GError* failure = nullptr;
    exchange->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, &failure));
    const GOwnedError error(failure);
    if (exchange->failure)
        return finish(exchange, *exchange->failure);
    if (!exchange->stream)
        return finish(exchange, error_text(error.get()));
    const int status = exchange->status();
    // Nothing the caller does not read is taken: the exchange ends with the headers.
    if (!exchange->sink || !is_success(status))
        return finish(exchange, exchange->response());
    auto* headers = soup_message_get_response_headers(exchange->message.get());
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        exchange->announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    exchange->encoded = encoding && *encoding && g_ascii_strcasecmp(encoding, "identity") != 0;
    if (auto refusal = body_refusal(exchange->what, exchange->announced, 0, exchange->limit))
        return finish(exchange, *refusal);
    restart_stall(exchange);
    read_more(exchange);
}

void start_attempt(const Holder& exchange, SoupSession* session)
{
    const auto& request = exchange->request;
    exchange->message.reset(soup_message_new(request.method.c_str(), request.url.c_str()));
    if (!exchange->message) {
        // Never inside the caller's own call.
        post_to(nullptr, [exchange] { finish(exchange, "invalid URL"); });
        return;
    }
    auto* message = exchange->message.get();
    auto* headers = soup_message_get_request_headers(message);
    if (!request.user_agent.empty())
        soup_message_headers_replace(headers, "User-Agent", request.user_agent.c_str());
    soup_message_headers_replace(headers, "Accept-Encoding", "identity");
    if (!request.body.empty() || !request.content_type.empty()) {
        GBytes* body = g_bytes_new(request.body.data(), request.body.size());
        soup_message_set_request_body_from_bytes(
            message, request.content_type.empty() ? nullptr : request.content_type.c_str(), body);
        g_bytes_unref(body);
    }
    g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), exchange.get());
    g_signal_connect(message, "authenticate", G_CALLBACK(on_authenticate), exchange.get());
    exchange->cancellable.reset(g_cancellable_new());
    if (request.timeout_ms > 0) {
        std::weak_ptr<Exchange> weak = exchange;
        exchange->deadline = run_later(request.timeout_ms, [weak] {
            if (auto self = weak.lock()) {
                self->deadline = 0;
                self->fail("no answer within the time limit");
            }
        });
    }
    if (request.stall_timeout_ms > 0)
        restart_stall(exchange);
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, exchange->cancellable.get(), on_sent, hold(exchange));
}

// Ends one attempt with `result`: to the caller, or, when a proxy refused it for a login that
// is being asked for, again once the login is given.
void finish(const Holder& exchange, HttpResult result)
{
    if (!exchange->ended) {
        exchange->ended = true;
        exchange->stop_timers();
        if (exchange->message)
            g_signal_handlers_disconnect_by_data(exchange->message.get(), exchange.get());
        // Closing the body unread drops the connection: nothing more of it is taken.
        exchange->stream.reset();
    }
    auto* client = exchange->client;
    if (!client)
        return;
    const auto* response = std::get_if<HttpResponse>(&result);
    const bool refused = response && response->status == 407 && exchange->login_asked && exchange->retries_left > 0;
    if (refused && !exchange->login_given) {
        exchange->waiting = std::move(result);
        return;
    }
    if (refused && *exchange->login_given) {
        --exchange->retries_left;
        exchange->failure.reset();
        exchange->announced.reset();
        exchange->encoded = false;
        exchange->received = 0;
        exchange->ended = false;
        exchange->login_asked = false;
        exchange->login_given.reset();
        start_attempt(exchange, client->session());
        return;
    }
    client->forget(exchange);
    exchange->done(std::move(result));
}

} // namespace

SoupHttpClient::SoupHttpClient(const NetworkSettings& network, ProxyLoginHandler on_proxy_login)
    : m_trust(network.extra_ca_files), m_session(soup_session_new()), m_on_proxy_login(std::move(on_proxy_login))
{
    // The requests' own limits count; libsoup's idle limit would cut a slow download short.
    soup_session_set_timeout(m_session.get(), 0);
    soup_session_set_idle_timeout(m_session.get(), 0);
    soup_session_remove_feature_by_type(m_session.get(), SOUP_TYPE_CONTENT_DECODER);
    bool direct = false;
    auto resolver = proxy_resolver(network, direct);
    if (resolver || direct)
        soup_session_set_proxy_resolver(m_session.get(), resolver.get());
    if (auto* database = m_trust.database())
        soup_session_set_tls_database(m_session.get(), database);
}

SoupHttpClient::~SoupHttpClient()
{
    for (const auto& exchange : std::exchange(m_exchanges, {})) {
        exchange->client = nullptr;
        exchange->fail("the client has gone");
        exchange->stop_timers();
    }
    soup_session_abort(m_session.get());
}

void SoupHttpClient::begin(std::shared_ptr<Exchange> exchange)
{
    exchange->client = this;
    m_exchanges.insert(exchange);
    start_attempt(exchange, m_session.get());
}

void SoupHttpClient::forget(const std::shared_ptr<Exchange>& exchange)
{
    m_exchanges.erase(exchange);
}

void SoupHttpClient::send(const HttpRequest& request, std::function<void(HttpResult)> done)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    exchange->limit = request.body_limit;
    exchange->what = "the answer";
    if (request.body_limit > 0) {
        // Keeps the body for the caller; the cap is checked before every piece is kept.
        struct Buffer final : HttpSink {
            std::string body;
            std::optional<std::string> write(std::span<const char> bytes) override
            {
                body.append(bytes.data(), bytes.size());
                return std::nullopt;
            }
        };
        auto buffer = std::make_shared<Buffer>();
        exchange->sink = buffer;
        exchange->done = [buffer, done = std::move(done)](HttpResult result) {
            if (auto* response = std::get_if<HttpResponse>(&result))
                response->body = std::move(buffer->body);
            done(std::move(result));
        };
    } else {
        exchange->done = std::move(done);
    }
    begin(std::move(exchange));
}

void SoupHttpClient::fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
    std::function<void(HttpResult)> done)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    exchange->limit = limit;
    exchange->sink = std::move(sink);
    exchange->what = "the download";
    exchange->done = std::move(done);
    begin(std::move(exchange));
}

} // namespace quillmere::platform
