#include "fake_app.h"
#include "network_policy.h"
#include "qt/engine_flags.h"
#include "qt/pac_watchdog.h"
#include "qt/proxy_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkProxyQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace quillmere {
namespace {

using platform::NetworkSettings;
using platform::ProxyMode;
using platform::ProxyServer;
using testing::LogCapture;

Environment environment(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// Reports the paths it is given as writable by all, every other one as root's own.
class FilesOthersWrite final : public platform::FileOwners {
public:
    explicit FilesOthersWrite(std::vector<std::string> paths = {}) : m_paths(std::move(paths)) { }
    [[nodiscard]] std::uint32_t user() const override { return 1000; }
    [[nodiscard]] std::vector<platform::PathStep> steps(const std::string& path) const override
    {
        const bool open = std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
        return {{path, platform::PathStep::Kind::File, 0, 0, open ? 0666u : 0644u}};
    }

private:
    std::vector<std::string> m_paths;
};

TEST(ProxyServerText, HostPortAndScheme)
{
    const std::pair<const char*, std::optional<ProxyServer>> rows[] = {
        {"proxy.corp:3128", ProxyServer{"http", "proxy.corp", 3128}},
        {"http://proxy.corp:3128/", ProxyServer{"http", "proxy.corp", 3128}},
        {"HTTP://proxy.corp", ProxyServer{"http", "proxy.corp", 80}},
        {"https://proxy.corp", ProxyServer{"https", "proxy.corp", 443}},
        {"socks://s.corp", ProxyServer{"socks5", "s.corp", 1080}},
        {"socks4://s.corp:1081", ProxyServer{"socks4", "s.corp", 1081}},
        {"http://user:secret@proxy.corp:8080", ProxyServer{"http", "proxy.corp", 8080}},
        {"[fd00::1]:3128", ProxyServer{"http", "fd00::1", 3128}},
        {"ftp://proxy.corp:21", std::nullopt},
        {"proxy.corp:0", std::nullopt},
        {"proxy.corp:65536", std::nullopt},
        {"proxy.corp:31x8", std::nullopt},
        {"http://:3128", std::nullopt},
        {"", std::nullopt},
        {"[fd00::1:3128", std::nullopt},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(parse_proxy_server(text), expected) << text;
}

TEST(AdminPolicyFile, DecodesEveryKey)
{
    const auto parsed = parse_admin_policy(R"({
        "proxy": {"mode": "fixed", "server": "proxy.corp:3128", "bypass": ["*.corp.example", "<local>"]},
        "authServers": ["*.corp.example"],
        "trustedCertificates": ["/etc/ssl/corp-ca.pem"],
        "updates": false
    })");
    ASSERT_TRUE(std::holds_alternative<AdminPolicy>(parsed)) << std::get<std::string>(parsed);
    const auto& policy = std::get<AdminPolicy>(parsed);
    EXPECT_EQ(policy.proxy_mode, ProxyMode::Fixed);
    EXPECT_EQ(policy.proxy_server, (ProxyServer{"http", "proxy.corp", 3128}));
    EXPECT_EQ(policy.bypass, (std::vector<std::string>{"*.corp.example", "<local>"}));
    EXPECT_EQ(policy.auth_servers, std::vector<std::string>{"*.corp.example"});
    EXPECT_EQ(policy.trusted_certificates, std::vector<std::string>{"/etc/ssl/corp-ca.pem"});
    EXPECT_FALSE(policy.updates);

    const auto empty = parse_admin_policy("{}");
    ASSERT_TRUE(std::holds_alternative<AdminPolicy>(empty));
    EXPECT_EQ(std::get<AdminPolicy>(empty), AdminPolicy{});
}

TEST(AdminPolicyFile, AnythingWrongRejectsTheWholeFile)
{
    const std::pair<const char*, const char*> rows[] = {
        {"{", "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"({"proxi": {}})", "proxi is not a known setting"},
        {R"({"proxy": "direct"})", "proxy is not an object"},
        {R"({"proxy": {}})", "proxy.mode is missing"},
        {R"({"proxy": {"mode": "auto"}})", "proxy.mode is not one of"},
        {R"({"proxy": {"mode": "fixed"}})", "proxy.server is missing"},
        {R"({"proxy": {"mode": "fixed", "server": "ftp://x:1"}})", "proxy.server is not a proxy address"},
        {R"({"proxy": {"mode": "pac"}})", "proxy.pacUrl is missing"},
        {R"({"proxy": {"mode": "pac", "pacUrl": "wpad.corp/proxy.pac"}})", "proxy.pacUrl is not an http"},
        {R"({"proxy": {"mode": "direct", "bypass": "*.corp"}})", "proxy.bypass is not a list"},
        {R"({"proxy": {"mode": "direct", "bypass": [""]}})", "proxy.bypass is not a list"},
        {R"({"proxy": {"mode": "direct", "port": 3}})", "proxy.port is not a known setting"},
        {R"({"authServers": "*.corp"})", "authServers is not a list"},
        {R"({"trustedCertificates": ["corp-ca.pem"]})", "trustedCertificates is not a list of absolute"},
        {R"({"updates": "off"})", "updates is not true or false"},
    };
    for (const auto& [text, error] : rows) {
        const auto parsed = parse_admin_policy(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_TRUE(std::get<std::string>(parsed).starts_with(error)) << text << " → " << std::get<std::string>(parsed);
    }
}

TEST(AdminPolicyFile, SearchedInTheConfigDirsInOrder)
{
    EXPECT_EQ(admin_policy_paths("app.id", std::nullopt), std::vector<std::string>{"/etc/xdg/app.id/policy.json"});
    EXPECT_EQ(admin_policy_paths("app.id", ""), std::vector<std::string>{"/etc/xdg/app.id/policy.json"});
    EXPECT_EQ(admin_policy_paths("app.id", "/opt/site/:relative::/etc/xdg"),
        (std::vector<std::string>{"/opt/site/app.id/policy.json", "/etc/xdg/app.id/policy.json"}));

    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    const auto write = [](const QTemporaryDir& dir, const QByteArray& text) {
        QDir(dir.path()).mkpath(QStringLiteral("app.id"));
        QFile file(dir.filePath(QStringLiteral("app.id/policy.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(second, R"({"updates": false})");
    const auto dirs = first.path().toStdString() + ":" + second.path().toStdString();
    auto policy = load_admin_policy("app.id", environment({{"XDG_CONFIG_DIRS", dirs}}), FilesOthersWrite());
    EXPECT_FALSE(policy.updates);
    EXPECT_EQ(policy.file, second.filePath(QStringLiteral("app.id/policy.json")).toStdString());

    // The first file found is the one in force, even when it is broken: the shell then runs
    // on its defaults rather than on a file the administrator meant to replace.
    write(first, R"({"updates": fals})");
    policy = load_admin_policy("app.id", environment({{"XDG_CONFIG_DIRS", dirs}}), FilesOthersWrite());
    EXPECT_EQ(policy, AdminPolicy{});
}

TEST(AdminPolicyFile, IgnoredWhenOthersCanChangeItOrAFileItNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath(QStringLiteral("app.id"));
    const auto path = dir.filePath(QStringLiteral("app.id/policy.json")).toStdString();
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"trustedCertificates": ["/etc/ssl/a.pem", "/etc/ssl/b.pem"], "updates": false,
        "proxy": {"mode": "pac", "pacUrl": "file:///etc/corp/proxy.pac"}})");
    file.close();
    const auto load = [&dir](const std::vector<std::string>& open) {
        return load_admin_policy(
            "app.id", environment({{"XDG_CONFIG_DIRS", dir.path().toStdString()}}), FilesOthersWrite(open));
    };
    EXPECT_EQ(load({}).trusted_certificates, (std::vector<std::string>{"/etc/ssl/a.pem", "/etc/ssl/b.pem"}));
    for (const auto& open : {path, std::string("/etc/ssl/b.pem"), std::string("/etc/corp/proxy.pac")})
        EXPECT_EQ(load({open}), AdminPolicy{}) << open;
}

TEST(NetworkDecision, AdministratorThenEnvironmentThenSystem)
{
    AdminPolicy fixed;
    fixed.proxy_mode = ProxyMode::Fixed;
    fixed.proxy_server = ProxyServer{"http", "admin.corp", 3128};
    fixed.bypass = std::vector<std::string>{"<local>"};
    fixed.auth_servers = std::vector<std::string>{"*.corp"};
    fixed.trusted_certificates = {"/etc/ssl/corp.pem"};
    const auto proxied = environment({{"http_proxy", "http://env.proxy:8080"}, {"auto_proxy", "http://wpad/p.pac"}});

    const auto admin = decide_network(fixed, proxied);
    EXPECT_EQ(admin.source, "administrator");
    EXPECT_EQ(admin.proxy, ProxyMode::Fixed);
    EXPECT_EQ(admin.http_proxy, (ProxyServer{"http", "admin.corp", 3128}));
    EXPECT_EQ(admin.https_proxy, admin.http_proxy);
    EXPECT_EQ(admin.bypass, std::vector<std::string>{"<local>"});
    EXPECT_EQ(admin.auth_servers, std::vector<std::string>{"*.corp"});
    EXPECT_EQ(admin.extra_ca_files, std::vector<std::string>{"/etc/ssl/corp.pem"});

    AdminPolicy trust_only;
    trust_only.trusted_certificates = {"/etc/ssl/corp.pem"};
    const auto pac = decide_network(trust_only, proxied);
    EXPECT_EQ(pac.source, "environment");
    EXPECT_EQ(pac.proxy, ProxyMode::Pac);
    EXPECT_EQ(pac.pac_url, "http://wpad/p.pac");
    EXPECT_EQ(pac.extra_ca_files, std::vector<std::string>{"/etc/ssl/corp.pem"});

    const auto system = decide_network({}, environment({{"http_proxy", "  "}}));
    EXPECT_EQ(system, NetworkSettings{});
}

TEST(NetworkDecision, EnvironmentVariables)
{
    const ProxyServer a{"http", "a.corp", 3128};
    const ProxyServer b{"http", "b.corp", 8080};
    struct Row {
        std::map<std::string, std::string> variables;
        ProxyMode mode;
        std::optional<ProxyServer> http, https;
        std::vector<std::string> bypass;
    };
    const Row rows[] = {
        {{{"http_proxy", "a.corp:3128"}}, ProxyMode::Fixed, a, std::nullopt, {}},
        {{{"HTTPS_PROXY", "http://b.corp:8080"}}, ProxyMode::Fixed, std::nullopt, b, {}},
        {{{"http_proxy", "a.corp:3128"}, {"HTTP_PROXY", "b.corp:8080"}}, ProxyMode::Fixed, a, std::nullopt, {}},
        {{{"all_proxy", "a.corp:3128"}, {"https_proxy", "b.corp:8080"}}, ProxyMode::Fixed, a, b, {}},
        {{{"http_proxy", "a.corp:3128"}, {"no_proxy", ".corp.example, intranet,10.0.0.0/8,127.0.0.1"}},
            ProxyMode::Fixed, a, std::nullopt, {"*.corp.example", "intranet", "*.intranet", "10.0.0.0/8", "127.0.0.1"}},
        {{{"http_proxy", "a.corp:3128"}, {"no_proxy", "*"}}, ProxyMode::Direct, std::nullopt, std::nullopt, {}},
        {{{"http_proxy", "a.corp:3128"}, {"no_proxy", "<-loopback>,<local>"}}, ProxyMode::Fixed, a, std::nullopt,
            {"<-loopback>", "<local>"}},
        {{{"http_proxy", "ftp://a.corp"}}, ProxyMode::Direct, std::nullopt, std::nullopt, {}},
        {{{"auto_proxy", "file:///etc/proxy.pac"}, {"http_proxy", "a.corp:3128"}}, ProxyMode::Pac, std::nullopt,
            std::nullopt, {}},
        {{{"auto_proxy", "not a url"}, {"http_proxy", "a.corp:3128"}}, ProxyMode::Fixed, a, std::nullopt, {}},
    };
    for (const auto& row : rows) {
        const auto settings = decide_network({}, environment(row.variables));
        const auto name = row.variables.begin()->first + "=" + row.variables.begin()->second;
        EXPECT_EQ(settings.source, "environment") << name;
        EXPECT_EQ(settings.proxy, row.mode) << name;
        EXPECT_EQ(settings.http_proxy, row.http) << name;
        EXPECT_EQ(settings.https_proxy, row.https) << name;
        EXPECT_EQ(settings.bypass, row.bypass) << name;
    }
}

TEST(NetworkDecision, EngineSwitches)
{
    const std::string timers = "--disable-background-timer-throttling --disable-renderer-backgrounding "
                               "--disable-features=IntensiveWakeUpThrottling";
    NetworkSettings fixed;
    fixed.source = "environment";
    fixed.proxy = ProxyMode::Fixed;
    fixed.http_proxy = ProxyServer{"http", "a.corp", 3128};
    fixed.https_proxy = ProxyServer{"socks5", "fd00::1", 1080};
    fixed.bypass = {"*.corp", "bad entry", "<-loopback>"};
    fixed.auth_servers = {"*.corp", "kdc.corp"};
    NetworkSettings pac;
    pac.source = "administrator";
    pac.proxy = ProxyMode::Pac;
    pac.pac_url = "file:///etc/my proxy.pac";
    NetworkSettings direct;
    direct.source = "administrator";
    direct.proxy = ProxyMode::Direct;
    const std::string fixed_switches = "--proxy-server=http=http://a.corp:3128;https=socks5://[fd00::1]:1080 "
                                       "--proxy-bypass-list=*.corp;<-loopback> --auth-server-allowlist=*.corp,kdc.corp";
    const std::tuple<const char*, NetworkSettings, std::string> rows[] = {
        {"", NetworkSettings{}, timers},
        {"", fixed, fixed_switches + " " + timers},
        // What the user set by hand stays, unless an administrator decided.
        {"--proxy-server=mine:1", fixed, "--proxy-server=mine:1 --auth-server-allowlist=*.corp,kdc.corp " + timers},
        {"--proxy-server=mine:1 --auth-server-allowlist=x", pac,
            "--proxy-pac-url=file:///etc/my%20proxy.pac " + timers},
        {"--proxy-pac-url=http://x/p.pac --proxy-bypass-list=a", direct, "--no-proxy-server " + timers},
    };
    for (const auto& [existing, network, expected] : rows)
        EXPECT_EQ(platform::engine_flags(existing, network), expected) << existing;
}

TEST(ProxyBypass, TheEnginesRuleSyntax)
{
    const std::tuple<std::vector<std::string>, const char*, bool> rows[] = {
        {{"corp.example"}, "http://corp.example/", true},
        {{"corp.example"}, "http://www.corp.example/", false},
        {{"*.corp.example"}, "https://www.CORP.example/x", true},
        {{".corp.example"}, "https://a.b.corp.example/", true},
        {{".corp.example"}, "https://corp.example/", false},
        {{"*corp.example"}, "https://corp.example/", true},
        {{"<local>"}, "http://intranet/", true},
        {{"<local>"}, "http://intranet.corp/", false},
        {{"<local>"}, "http://[::1]/", false},
        {{"10.0.0.0/8"}, "http://10.1.2.3/", true},
        {{"10.0.0.0/8"}, "http://11.1.2.3/", false},
        {{"10.0.0.0/8"}, "http://ten.corp/", false},
        {{"[fd00::]/8"}, "http://[fd12::1]/", true},
        {{"fd00::/8"}, "http://[fd12::1]/", true},
        {{"https://*.corp"}, "https://a.corp/", true},
        {{"https://*.corp"}, "http://a.corp/", false},
        {{"a.corp:8443"}, "https://a.corp:8443/", true},
        {{"a.corp:8443"}, "https://a.corp/", false},
        {{"a.corp:443"}, "https://a.corp/", true},
        {{"[::1]:8080"}, "http://[::1]:8080/", true},
        {{"127.0.0.1"}, "http://127.0.0.1:8767/latest.json", true},
        {{"<-loopback>"}, "http://127.0.0.1/", false},
        {{}, "http://127.0.0.1/", false},
        {{"nope", " *.corp "}, "http://x.corp/", true},
    };
    for (const auto& [rules, url, expected] : rows)
        EXPECT_EQ(platform::bypassed(rules, QUrl(QString::fromUtf8(url))), expected)
            << url << " with " << (rules.empty() ? "" : rules.front());
}

std::string proxies_text(const QList<QNetworkProxy>& proxies)
{
    std::string text;
    for (const auto& proxy : proxies) {
        if (!text.empty())
            text += "; ";
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            text += "DIRECT";
            break;
        case QNetworkProxy::HttpProxy:
            text += "HTTP " + proxy.hostName().toStdString() + ":" + std::to_string(proxy.port());
            break;
        case QNetworkProxy::Socks5Proxy:
            text += "SOCKS5 " + proxy.hostName().toStdString() + ":" + std::to_string(proxy.port());
            break;
        default:
            text += "?";
        }
    }
    return text;
}

TEST(ProxyScript, AnswersAsQtProxies)
{
    const std::pair<const char*, const char*> rows[] = {
        {"DIRECT", "DIRECT"},
        {"PROXY a.corp:3128; DIRECT", "HTTP a.corp:3128; DIRECT"},
        {"  proxy  a.corp:3128 ;SOCKS b.corp:1080;SOCKS5 [fd00::1]:1080",
            "HTTP a.corp:3128; SOCKS5 b.corp:1080; SOCKS5 fd00::1:1080"},
        {"HTTPS secure.corp:443; PROXY a.corp:80", "HTTP a.corp:80"},
        {"PROXY a.corp", "DIRECT"},
        {"PROXY a.corp:99999", "DIRECT"},
        {"", "DIRECT"},
        {"nonsense", "DIRECT"},
    };
    for (const auto& [answer, expected] : rows)
        EXPECT_EQ(proxies_text(platform::pac_proxies(QString::fromUtf8(answer))), expected) << answer;
}

TEST(ProxyScript, RunsWithTheStandardHelpers)
{
    QString error;
    const auto script = platform::PacScript::load(QStringLiteral(R"js(
        function FindProxyForURL(url, host) {
          if (host == "boom") throw new Error("boom");
          if (host == "localhost" && isResolvable(host) && dnsResolve(host) == "127.0.0.1") return "PROXY lo.corp:1";
          if (isPlainHostName(host) || dnsDomainIs(host, ".direct.corp")) return "DIRECT";
          if (shExpMatch(url, "http://*/update/*")) return "PROXY updates.corp:80";
          if (/^[0-9.]+$/.test(host) && isInNet(host, "10.0.0.0", "255.0.0.0")) return "PROXY ten.corp:3128";
          if (weekdayRange("SUN", "SAT") && timeRange(0, 23) && dateRange(1, 31)) return "PROXY main.corp:3128; DIRECT";
          return "DIRECT";
        })js"),
        error);
    ASSERT_TRUE(script) << error.toStdString();
    const std::pair<const char*, const char*> rows[] = {
        {"http://intranet/", "DIRECT"},
        {"https://a.direct.corp/", "DIRECT"},
        {"http://cdn.example/update/latest.json", "PROXY updates.corp:80"},
        {"http://10.2.3.4/", "PROXY ten.corp:3128"},
        {"http://localhost:8080/", "PROXY lo.corp:1"},
        {"https://dash.example/inbox?q=1", "PROXY main.corp:3128; DIRECT"},
        {"http://boom/", ""},
    };
    for (const auto& [url, expected] : rows)
        EXPECT_EQ(script->find(QUrl(QString::fromUtf8(url))).toStdString(), expected) << url;

    // An https URL reaches the script without its path, as the engine hands it over.
    const auto peek
        = platform::PacScript::load(QStringLiteral("function FindProxyForURL(url, host) { return url; }"), error);
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->find(QUrl(QStringLiteral("https://u:p@dash.example/inbox/5?x=1"))),
        QStringLiteral("https://dash.example/"));
    EXPECT_EQ(
        peek->find(QUrl(QStringLiteral("http://u:p@dash.example/a?x=1"))), QStringLiteral("http://dash.example/a?x=1"));

    EXPECT_FALSE(platform::PacScript::load(QStringLiteral("function FindProxyForURL(url, host {"), error));
    EXPECT_FALSE(platform::PacScript::load(QStringLiteral("var x = 1;"), error));
    EXPECT_EQ(error, QStringLiteral("the script defines no FindProxyForURL"));
}

TEST(ProxyScript, ARunPastTheTimeLimitIsCutShortAndGoesDirect)
{
    using namespace std::chrono_literals;
    LogCapture log;
    QString error;
    auto watchdog = std::make_shared<platform::PacWatchdog>(200ms);
    const auto script = platform::PacScript::load(QStringLiteral(R"js(
        function FindProxyForURL(url, host) {
          if (host == "127.0.0.1") for (;;) {}
          return "PROXY p.corp:8080";
        })js"),
        error, watchdog);
    ASSERT_TRUE(script) << error.toStdString();
    for (int round = 0; round < 2; ++round) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(script->find(QUrl(QStringLiteral("http://127.0.0.1:8767/latest.json"))), QString());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // The engine answers the next request as before.
        EXPECT_EQ(script->find(QUrl(QStringLiteral("https://dash.example/"))), QStringLiteral("PROXY p.corp:8080"));
    }
    EXPECT_EQ(log.count("WARN quillmere_desktop_lib::network: proxy script gave no answer for 127.0.0.1 within 0.2 s; "
                        "going direct"),
        2);

    // The script's own code is bounded too.
    EXPECT_FALSE(platform::PacScript::load(QStringLiteral("for (;;) {}"), error, watchdog));
    EXPECT_EQ(error, QStringLiteral("the script did not finish within 0.2 s"));
}

TEST(ProxyScript, ClosingStopsTheRunUnderWayAndEveryLaterOne)
{
    using namespace std::chrono_literals;
    QString error;
    auto watchdog = std::make_shared<platform::PacWatchdog>(10min);
    const auto script = platform::PacScript::load(
        QStringLiteral(
            "function FindProxyForURL(url, host) { if (host == 'loop') for (;;) {} return 'PROXY p.corp:1'; }"),
        error, watchdog);
    ASSERT_TRUE(script) << error.toStdString();
    LogCapture log;
    std::thread closer([watchdog] {
        std::this_thread::sleep_for(100ms);
        watchdog->close();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(script->find(QUrl(QStringLiteral("http://loop/"))), QString());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    closer.join();
    EXPECT_EQ(script->find(QUrl(QStringLiteral("http://other/"))), QString()) << "nothing runs once closed";
    EXPECT_FALSE(log.contains("gave no answer")) << "closing is no failure of the script's";
}

TEST(ProxyChoice, FollowsTheDecision)
{
    const auto choose = [](const NetworkSettings& settings, const char* url) {
        platform::ShellProxyFactory factory(settings);
        return proxies_text(factory.queryProxy(QNetworkProxyQuery(QUrl(QString::fromUtf8(url)))));
    };
    NetworkSettings fixed;
    fixed.proxy = ProxyMode::Fixed;
    fixed.http_proxy = ProxyServer{"http", "a.corp", 3128};
    fixed.bypass = {"*.local.corp"};
    EXPECT_EQ(choose(fixed, "http://127.0.0.1:8767/latest.json"), "HTTP a.corp:3128")
        << "no loopback exception of its own: the bypass list says what goes direct";
    EXPECT_EQ(choose(fixed, "https://releases.example/latest.json"), "DIRECT") << "no https proxy set";
    EXPECT_EQ(choose(fixed, "http://x.local.corp/"), "DIRECT");
    fixed.https_proxy = ProxyServer{"socks5", "s.corp", 1080};
    EXPECT_EQ(choose(fixed, "https://releases.example/latest.json"), "SOCKS5 s.corp:1080");

    NetworkSettings direct;
    direct.proxy = ProxyMode::Direct;
    EXPECT_EQ(choose(direct, "https://releases.example/"), "DIRECT");

    NetworkSettings pac;
    pac.proxy = ProxyMode::Pac;
    EXPECT_EQ(choose(pac, "https://releases.example/"), "DIRECT") << "until the script is there";
    platform::ShellProxyFactory factory(pac);
    QString error;
    factory.set_pac(platform::PacScript::load(
        QStringLiteral("function FindProxyForURL(u, h) { return 'PROXY p.corp:8080'; }"), error));
    EXPECT_EQ(proxies_text(factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("https://releases.example/"))))),
        "HTTP p.corp:8080");
}

} // namespace
} // namespace quillmere
