// The shell's own requests over libsoup against loopback servers of the test's own: the body
// caps as the body arrives, the time limits, a proxy's login, and the administrator's extra
// certificate authorities.

#include "gtk/http_client_soup.h"
#include "gtk_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace quillmere::platform {
namespace {

using testing::run_until;

const std::string kFixture = std::string(QUILLMERE_SOURCE_DIR) + "/tests/gtk/http_fixture.py";

// tests/gtk/http_fixture.py on a loopback port of its own, stopped with the test.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"/usr/bin/python3", kFixture});
        std::vector<gchar*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out = -1;
        GError* failure = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                &m_pid, nullptr, &out, nullptr, &failure)) {
            ADD_FAILURE() << error_text(failure);
            g_clear_error(&failure);
            return;
        }
        FILE* stream = fdopen(out, "r");
        char line[32] = {};
        if (stream && std::fgets(line, sizeof line, stream))
            m_port = std::atoi(line);
        if (stream)
            std::fclose(stream);
        EXPECT_GT(m_port, 0) << "the fixture did not start";
    }
    ~LoopbackServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            g_spawn_close_pid(m_pid);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    GPid m_pid = 0;
    int m_port = 0;
};

// Counts what a download hands over.
struct CountingSink final : HttpSink {
    std::uint64_t bytes = 0;
    std::optional<std::string> write(std::span<const char> data) override
    {
        bytes += data.size();
        return std::nullopt;
    }
};

HttpResult await(const std::function<void(std::function<void(HttpResult)>)>& call)
{
    auto result = testing::awaited<HttpResult>(call, std::chrono::seconds(20));
    return result ? std::move(*result) : HttpResult(std::string("no answer"));
}

// "200 <body>", or the error text.
std::string outcome(const HttpResult& result)
{
    if (const auto* error = std::get_if<std::string>(&result))
        return *error;
    const auto& response = std::get<HttpResponse>(result);
    return std::to_string(response.status) + " " + response.body;
}

HttpRequest get(const std::string& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

class SoupClient : public ::testing::Test {
protected:
    LoopbackServer m_server{{"server"}};
};

TEST_F(SoupClient, SendKeepsABodyUnderItsCapAndNothingElse)
{
    SoupHttpClient client;
    struct Row {
        const char* path;
        std::uint64_t limit;
        std::string expected;
    };
    const Row rows[] = {
        {"/bytes?n=100", 256, "200 " + std::string(100, 'x')},
        {"/bytes?n=256", 256, "200 " + std::string(256, 'x')},
        {"/bytes?n=257", 256, "the answer is larger than 256 bytes"},
        {"/chunked?n=300", 256, "the answer is larger than 256 bytes"},
        // Read as it arrives: a body that never ends is cut off at the cap.
        {"/endless", 1024 * 1024, "the answer is larger than 1 MiB"},
        // Only the status counts: the exchange ends with the headers.
        {"/bytes?n=100", 0, "200 "},
        {"/endless", 0, "200 "},
        // Another status's page is never read.
        {"/status?code=404", 256, "404 "},
        {"/short?n=300&of=1000", 4096, "interrupted after 300 of 1000 bytes: "},
    };
    for (const auto& row : rows) {
        auto request = get(m_server.url(row.path));
        request.body_limit = row.limit;
        const auto got = outcome(await([&](auto done) { client.send(request, done); }));
        EXPECT_TRUE(got.starts_with(row.expected)) << row.path << " under " << row.limit << ": " << got;
    }
    const auto answer = await([&](auto done) { client.send(get(m_server.url("/status?code=503")), done); });
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(answer));
    EXPECT_EQ(std::get<HttpResponse>(answer).retry_after, "30");
}

TEST_F(SoupClient, FetchStreamsToTheSinkUnderItsCap)
{
    SoupHttpClient client;
    struct Row {
        const char* path;
        std::uint64_t limit;
        std::string expected;
        std::uint64_t taken_at_most;
    };
    const Row rows[] = {
        {"/bytes?n=300000", 300000, "200 ", 300000},
        // Refused by its announced length before a byte is taken.
        {"/bytes?n=300000", 299999, "the download is larger than 299999 bytes", 0},
        {"/endless", 256 * 1024, "the download is larger than 256 KiB", 256 * 1024 + 65536},
        {"/short?n=300&of=1000", 4096, "interrupted after 300 of 1000 bytes", 300},
        {"/status?code=404", 4096, "404 ", 0},
    };
    for (const auto& row : rows) {
        auto sink = std::make_shared<CountingSink>();
        const auto got
            = outcome(await([&](auto done) { client.fetch(get(m_server.url(row.path)), row.limit, sink, done); }));
        EXPECT_TRUE(got.starts_with(row.expected)) << row.path << ": " << got;
        EXPECT_LE(sink->bytes, row.taken_at_most) << row.path;
    }
    // The sink's own refusal ends the download with its reason.
    struct Full final : HttpSink {
        std::optional<std::string> write(std::span<const char>) override { return "the disk is full"; }
    };
    EXPECT_EQ(outcome(await([&](auto done) {
        client.fetch(get(m_server.url("/bytes?n=1000")), 4096, std::make_shared<Full>(), done);
    })),
        "the disk is full");
}

TEST_F(SoupClient, TimeLimits)
{
    SoupHttpClient client;
    struct Row {
        const char* name;
        const char* path;
        int timeout_ms;
        int stall_ms;
        std::string expected;
    };
    const Row rows[] = {
        {"no answer", "/hang", 300, 0, "no answer within the time limit"},
        {"no answer, stall limit", "/hang", 0, 300, "no answer for 0.3 s"},
        {"stops mid-body", "/stall?n=100", 0, 300, "interrupted after 100 bytes: nothing arrived for 0.3 s"},
        {"the whole exchange", "/trickle?n=30&ms=50", 400, 0, "no answer within the time limit"},
        // A body that keeps moving is never cut off by the stall limit.
        {"slow but moving", "/trickle?n=12&ms=100", 0, 500, "200 "},
    };
    for (const auto& row : rows) {
        auto request = get(m_server.url(row.path));
        request.timeout_ms = row.timeout_ms;
        request.stall_timeout_ms = row.stall_ms;
        const auto started = g_get_monotonic_time();
        const auto got
            = outcome(await([&](auto done) { client.fetch(request, 4096, std::make_shared<CountingSink>(), done); }));
        EXPECT_EQ(got, row.expected) << row.name;
        EXPECT_LT(g_get_monotonic_time() - started, 10 * G_USEC_PER_SEC) << row.name;
    }
}

TEST_F(SoupClient, RedirectsOnlyWhereAllowed)
{
    SoupHttpClient client;
    const auto target = m_server.url("/bytes?n=5");
    auto request = get(m_server.url("/redirect?to=" + target));
    request.body_limit = 100;
    EXPECT_EQ(outcome(await([&](auto done) { client.send(request, done); })), "200 xxxxx");
    request.redirect_allowed = [](const std::string& url) { return url.find("/allowed") != std::string::npos; };
    EXPECT_EQ(outcome(await([&](auto done) { client.send(request, done); })), "redirect to " + target + " refused");
}

TEST(SoupClientProxy, AskedLoginIsGivenAndTheRequestSentAgain)
{
    const LoopbackServer proxy({"proxy", "agent:secret"});
    NetworkSettings network;
    network.proxy = ProxyMode::Fixed;
    network.http_proxy = ProxyServer{"http", "127.0.0.1", proxy.port()};
    std::vector<ProxyChallenge> asked;
    std::optional<ProxyCredentials> known;
    ProxyRetry pending;
    // As the shell answers: nothing now while it asks the user, the login once given.
    SoupHttpClient client(network, [&](const ProxyChallenge& challenge, ProxyRetry retry) {
        asked.push_back(challenge);
        if (!known)
            pending = std::move(retry);
        return known;
    });
    auto request = get("http://updates.example/manifest.json");
    request.body_limit = 1024;
    std::optional<HttpResult> result;
    client.send(request, [&](HttpResult answer) { result = std::move(answer); });
    ASSERT_TRUE(run_until([&] { return pending != nullptr; }));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].host, "127.0.0.1");
    EXPECT_EQ(asked[0].port, proxy.port());
    EXPECT_EQ(asked[0].realm, "Corp");
    EXPECT_EQ(asked[0].asker, ProxyAsker::Shell);
    // The user takes a while: the request waits for the answer, not for the proxy.
    run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(result) << "gave up before the question ended";
    known = ProxyCredentials{"agent", "secret"};
    std::exchange(pending, {})(true);
    ASSERT_TRUE(run_until([&] { return result.has_value(); }));
    EXPECT_EQ(outcome(*result), "200 via the proxy http://updates.example/manifest.json");

    // A question cancelled: the proxy's refusal is the answer.
    SoupHttpClient refusing(network, [&](const ProxyChallenge&, ProxyRetry retry) {
        retry(false);
        return std::optional<ProxyCredentials>();
    });
    EXPECT_EQ(outcome(await([&](auto done) { refusing.send(request, done); })), "407 ");

    // A wrong login is asked about again, then refused.
    int asks = 0;
    SoupHttpClient wrong(network, [&](const ProxyChallenge&, ProxyRetry retry) {
        if (++asks == 1)
            return std::optional<ProxyCredentials>(ProxyCredentials{"agent", "wrong"});
        retry(false);
        return std::optional<ProxyCredentials>();
    });
    EXPECT_EQ(outcome(await([&](auto done) { wrong.send(request, done); })), "407 ");
    EXPECT_EQ(asks, 2);
}

// A certificate authority and a server certificate for 127.0.0.1, made with openssl.
class TestAuthority {
public:
    TestAuthority()
    {
        const auto run = [&](const std::string& command) {
            ASSERT_EQ(std::system(("cd '" + m_dir.path() + "' && " + command + " >/dev/null 2>&1").c_str()), 0)
                << command;
        };
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA");
        run("openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1");
        testing::write_file(m_dir.file("ext"), "subjectAltName=IP:127.0.0.1\n");
        run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext");
    }
    [[nodiscard]] std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    testing::TempFolder m_dir;
};

TEST(SoupClientTrust, TheAdministratorsAuthoritiesAreTrustedBesideTheSystems)
{
    const TestAuthority authority;
    const LoopbackServer server({"server", "--tls", authority.file("server.pem"), authority.file("server.key")});
    auto request = get(server.url("/bytes?n=3", "https"));
    request.body_limit = 100;
    SoupHttpClient system_only;
    const auto refused = outcome(await([&](auto done) { system_only.send(request, done); }));
    EXPECT_FALSE(refused.starts_with("200")) << refused;

    NetworkSettings network;
    network.extra_ca_files = {authority.file("ca.pem")};
    SoupHttpClient trusting(network);
    EXPECT_EQ(outcome(await([&](auto done) { trusting.send(request, done); })), "200 xxx");

    // A bundle SSL_CERT_FILE names stands for the system's store, as for the page's engine.
    g_setenv("SSL_CERT_FILE", authority.file("ca.pem").c_str(), TRUE);
    SoupHttpClient bundle;
    g_unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(outcome(await([&](auto done) { bundle.send(request, done); })), "200 xxx");

    // Through a proxy's tunnel, which asks for its login first.
    const LoopbackServer proxy({"proxy", "agent:secret"});
    network.proxy = ProxyMode::Fixed;
    network.https_proxy = ProxyServer{"http", "127.0.0.1", proxy.port()};
    int asks = 0;
    ProxyRetry pending;
    SoupHttpClient tunnelled(network, [&](const ProxyChallenge& challenge, ProxyRetry retry) {
        EXPECT_EQ(challenge.port, proxy.port());
        if (++asks > 1)
            return std::optional<ProxyCredentials>(ProxyCredentials{"agent", "secret"});
        pending = std::move(retry);
        return std::optional<ProxyCredentials>();
    });
    std::optional<HttpResult> through;
    tunnelled.send(request, [&](HttpResult answer) { through = std::move(answer); });
    ASSERT_TRUE(run_until([&] { return pending != nullptr; }, std::chrono::seconds(10)))
        << "the tunnel's login was never asked for";
    std::exchange(pending, {})(true);
    ASSERT_TRUE(run_until([&] { return through.has_value(); }));
    EXPECT_EQ(outcome(*through), "200 xxx");

    // Never from https to http, even where the request has no rule of its own.
    auto downgrade = get(server.url("/redirect?to=http://127.0.0.1:9/", "https"));
    EXPECT_EQ(
        outcome(await([&](auto done) { trusting.send(downgrade, done); })), "redirect to http://127.0.0.1:9/ refused");
}

} // namespace
} // namespace quillmere::platform
