/*
 * Decides which proxy a request of the shell takes. queryProxy goes by the configured mode: the
 * system's choice, none, a fixed server unless a bypass rule matches the URL, or the answer of a
 * PAC script. For the last, PacScript::load prepares a script engine with helper functions and a
 * lookup object, find runs the script under the watchdog for a URL, and pac_proxies turns the text
 * it returns into Qt's list. A missing script, a timeout or an unusable answer ends as a direct
 * connection.
 */
#include "qt/proxy_rules.h"

#include "ports/log.h"
#include "qt/pac_watchdog.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QJSEngine>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace quillmere::platform {
namespace {

// For other schemes -1 stands for no known port, so a rule that names a port cannot match such a
// URL unless the URL names that port itself.
int default_port(const QString& scheme)
{
    return scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
}

// The whole text has to match, whatever its case: "*.example.com" takes "a.example.com" but not
// "example.com" or "a.example.com.org".
bool wildcard_match(const QString& pattern, const QString& text)
{
    const auto expression
        = QRegularExpression::wildcardToRegularExpression(pattern, QRegularExpression::UnanchoredWildcardConversion);
    return QRegularExpression(
        QRegularExpression::anchoredPattern(expression), QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

// Takes `rule` by value because it is cut down step by step: scheme first, then port, then
// brackets, until only a host pattern is left. The scheme has to go first, or its "//" would pass
// for the slash of a subnet and its colon for that of a port.
bool rule_matches(QString rule, const QUrl& url, const QString& host, const QHostAddress& address)
{
    // The colon test keeps IPv6 addresses out: "::1" has no dot either, but is no local name.
    if (rule == u"<local>")
        return !host.contains(u'.') && !host.contains(u':');
    if (rule.startsWith(u'<'))
        return false; // "<-loopback>" and other engine-only words
    if (const auto separator = rule.indexOf(u"://"); separator >= 0) {
        if (rule.left(separator).compare(url.scheme(), Qt::CaseInsensitive) != 0)
            return false;
        rule = rule.mid(separator + 3);
    }
    if (rule.contains(u'/')) {
        if (rule.startsWith(u'['))
            rule.remove(u'[').remove(u']');
        const auto subnet = QHostAddress::parseSubnet(rule);
        return !address.isNull() && subnet.second >= 0 && address.isInSubnet(subnet);
    }
    int port = -1;
    const auto colon = rule.lastIndexOf(u':');
    // Tells a port's colon from those inside an IPv6 address. In "[::1]:8080" the bracket closes
    // at 4 and the last colon is at 5, so a port follows; in "[::1]" the last colon is at 2, so
    // none does. Without brackets only a single colon counts, which leaves "::1" whole.
    if (colon > 0 && (rule.startsWith(u'[') ? rule.indexOf(u']') < colon : rule.count(u':') == 1)) {
        bool number = false;
        port = rule.mid(colon + 1).toInt(&number);
        if (!number)
            return false;
        rule = rule.left(colon);
    }
    if (port >= 0 && port != url.port(default_port(url.scheme())))
        return false;
    // QUrl's host comes without brackets, so the pattern must lose them too; to the wildcard they
    // would also mean a set of characters.
    if (rule.startsWith(u'[') && rule.endsWith(u']'))
        rule = rule.mid(1, rule.size() - 2);
    // ".example.com" becomes "*.example.com", which matches the subdomains but not the domain
    // itself.
    if (rule.startsWith(u'.'))
        rule.prepend(u'*');
    return wildcard_match(rule, host);
}

// The functions every PAC script may call, in the PAC dialect's own terms; name lookups go
// to __host (PacHost).
constexpr const char* kPacHelpers = R"js(
function isPlainHostName(host) { return String(host).indexOf(".") < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host === hostdom || hostdom.lastIndexOf(host + ".", 0) === 0;
}
function dnsDomainLevels(host) { return String(host).split(".").length - 1; }
function shExpMatch(str, pattern) {
  var source = String(pattern).replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
  return new RegExp("^" + source + "$").test(String(str));
}
function __isAddress(text) { return /^\d{1,3}(\.\d{1,3}){3}$/.test(String(text)); }
function dnsResolve(host) {
  if (__isAddress(host)) return String(host);
  var found = __host.resolve(String(host));
  return found ? found : null;
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function myIpAddress() { return __host.myAddress(); }
function convert_addr(text) {
  var parts = String(text).split(".");
  return ((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]) >>> 0;
}
function isInNet(host, pattern, mask) {
  var address = dnsResolve(host);
  if (!address) return false;
  return ((convert_addr(address) & convert_addr(mask)) >>> 0) === ((convert_addr(pattern) & convert_addr(mask)) >>> 0);
}
var __days = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
var __months = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];
function __now(args) {
  var gmt = args.length > 0 && args[args.length - 1] === "GMT";
  return { date: new Date(), gmt: gmt, args: Array.prototype.slice.call(args, 0, gmt ? args.length - 1 : args.length) };
}
function __inRange(value, from, to) { return from <= to ? value >= from && value <= to : value >= from || value <= to; }
function weekdayRange() {
  var now = __now(arguments), day = now.gmt ? now.date.getUTCDay() : now.date.getDay();
  var from = __days.indexOf(now.args[0]), to = now.args.length > 1 ? __days.indexOf(now.args[1]) : from;
  return from >= 0 && to >= 0 && __inRange(day, from, to);
}
function timeRange() {
  var now = __now(arguments), d = now.date, a = now.args.map(Number);
  var h = now.gmt ? d.getUTCHours() : d.getHours(), m = now.gmt ? d.getUTCMinutes() : d.getMinutes();
  var s = now.gmt ? d.getUTCSeconds() : d.getSeconds(), t = h * 3600 + m * 60 + s;
  if (a.length === 1) return h === a[0];
  if (a.length === 2) return __inRange(h, a[0], a[1]);
  if (a.length === 4) return __inRange(t, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 + 59);
  if (a.length === 6) return __inRange(t, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
function dateRange() {
  var now = __now(arguments), d = now.date;
  var day = now.gmt ? d.getUTCDate() : d.getDate(), month = now.gmt ? d.getUTCMonth() : d.getMonth();
  var year = now.gmt ? d.getUTCFullYear() : d.getFullYear();
  var values = now.args.map(function (v) {
    var m = __months.indexOf(v);
    if (m >= 0) return { kind: "month", value: m };
    v = Number(v);
    return v > 31 ? { kind: "year", value: v } : { kind: "day", value: v };
  });
  var of = function (kind) { return kind === "month" ? month : kind === "year" ? year : day; };
  if (values.length === 1) return of(values[0].kind) === values[0].value;
  if (values.length === 2 && values[0].kind === values[1].kind)
    return __inRange(of(values[0].kind), values[0].value, values[1].value);
  return false;
}
)js";

} // namespace

// Name lookups for a script, blocking: scripts run on the shell's network thread, never the
// window's, and only a script that asks pays for one.
class PacHost final : public QObject {
    Q_OBJECT
public:
    // Gives the first IPv4 address only, since the helpers' convert_addr splits on dots into four
    // numbers. A failed lookup gives an empty string, which dnsResolve turns into null.
    Q_INVOKABLE QString resolve(const QString& host) const
    {
        for (const auto& address : QHostInfo::fromName(host).addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        return {};
    }
    // With several interfaces the first IPv4 address listed wins; loopback is the answer only when
    // there is no other.
    Q_INVOKABLE QString myAddress() const
    {
        for (const auto& address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        return QStringLiteral("127.0.0.1");
    }
};

bool bypassed(const std::vector<std::string>& rules, const QUrl& url)
{
    const auto host = url.host().toLower();
    // Parsed once for all rules and without a lookup; null when the host is a name.
    const QHostAddress address(host);
    for (const auto& rule : rules)
        if (rule_matches(QString::fromStdString(rule).trimmed(), url, host, address))
            return true;
    return false;
}

QNetworkProxy qt_proxy(const ProxyServer& server)
{
    // Qt speaks SOCKS5 only; a SOCKS4 proxy answers its requests in most setups all the same.
    const auto type = server.scheme.starts_with("socks") ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    // The port must already fit 16 bits, as the cast would turn 65536 into 0.
    return QNetworkProxy(type, QString::fromStdString(server.host), static_cast<quint16>(server.port));
}

QList<QNetworkProxy> pac_proxies(const QString& answer)
{
    QList<QNetworkProxy> proxies;
    for (const auto& entry : answer.split(u';', Qt::SkipEmptyParts)) {
        // simplified() trims and joins runs of blanks, so "  PROXY   a:3128 " gives exactly two
        // words.
        const auto words = entry.simplified().split(u' ');
        const auto kind = words.value(0).toUpper();
        if (kind == u"DIRECT") {
            proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
            continue;
        }
        if (words.size() != 2)
            continue;
        const auto address = words[1];
        // The last colon splits host and port, so "[::1]:1080" gives "[::1]" and 1080. With no
        // colon at all the index is -1, and the check below drops the entry.
        const auto colon = address.lastIndexOf(u':');
        bool number = false;
        const int port = address.mid(colon + 1).toInt(&number);
        if (colon <= 0 || !number || port < 1 || port > 65535)
            continue;
        auto host = address.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        if (kind == u"PROXY" || kind == u"HTTP")
            proxies.append(QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port)));
        else if (kind == u"SOCKS" || kind == u"SOCKS5")
            proxies.append(QNetworkProxy(QNetworkProxy::Socks5Proxy, host, static_cast<quint16>(port)));
    }
    // Qt expects at least one entry from a proxy factory, so an empty list cannot be handed on.
    if (proxies.isEmpty())
        proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return proxies;
}

// Returns null with `error` set when the script runs too long, throws or lacks the entry function;
// on success `error` is left as it was. The helpers are evaluated before the script, so that its
// top-level code can already call them.
std::unique_ptr<PacScript> PacScript::load(const QString& source, QString& error, std::shared_ptr<PacWatchdog> watchdog)
{
    std::unique_ptr<PacScript> script(new PacScript);
    // A caller may share one watchdog among scripts; without one the script gets its own.
    script->m_watchdog = watchdog ? std::move(watchdog) : std::make_shared<PacWatchdog>();
    script->m_engine = std::make_unique<QJSEngine>();
    script->m_host = std::make_unique<PacHost>();
    // Otherwise the engine would delete it when it goes, as it does objects without a parent.
    QJSEngine::setObjectOwnership(script->m_host.get(), QJSEngine::CppOwnership);
    script->m_engine->globalObject().setProperty(
        QStringLiteral("__host"), script->m_engine->newQObject(script->m_host.get()));
    script->m_engine->evaluate(QString::fromUtf8(kPacHelpers));
    // Declared after `script`, so on an early return this value goes before the engine it belongs
    // to.
    QJSValue result;
    const auto run = script->m_watchdog->run(
        *script->m_engine, [&] { result = script->m_engine->evaluate(source, QStringLiteral("proxy.pac")); });
    // Checked before `result`, which means nothing after a run that was cut off. The limit counts
    // milliseconds: 1500 reads as 1.5 s.
    if (run != PacRun::Finished) {
        error = QStringLiteral("the script did not finish within %1 s")
                    .arg(static_cast<double>(script->m_watchdog->limit().count()) / 1000);
        return nullptr;
    }
    if (result.isError()) {
        error = result.toString();
        return nullptr;
    }
    if (!script->m_engine->globalObject().property(QStringLiteral("FindProxyForURL")).isCallable()) {
        error = QStringLiteral("the script defines no FindProxyForURL");
        return nullptr;
    }
    return script;
}

// Defined here, where PacHost and QJSEngine are complete types; the header only declares them,
// which is not enough for the unique_ptr members to delete them.
PacScript::PacScript() = default;
PacScript::~PacScript() = default;

QString PacScript::find(const QUrl& url)
{
    const auto global = m_engine->globalObject();
    const auto host = url.host().toLower();
    // Scripts see the URL without its credentials and, for https, without path or query, as
    // the engine hands it to them.
    auto visible = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (url.scheme() == u"https") {
        visible = visible.adjusted(QUrl::RemoveQuery);
        visible.setPath(QStringLiteral("/"));
    }
    QJSValue answer;
    const auto run = m_watchdog->run(*m_engine, [&] {
        answer = global.property(QStringLiteral("FindProxyForURL")).call({visible.toString(QUrl::FullyEncoded), host});
    });
    if (run == PacRun::TimedOut)
        log::warn(log::target::network, "proxy script gave no answer for {} within {} s; going direct",
            host.toStdString(), static_cast<double>(m_watchdog->limit().count()) / 1000);
    // Any unfinished run gives an empty answer, but only a timeout is logged above. pac_proxies
    // reads the empty answer as direct.
    if (run != PacRun::Finished)
        return {};
    // An exception in the script arrives as an error value; null, undefined or a number is no
    // answer either. All of them become empty, thus direct.
    return answer.isError() || !answer.isString() ? QString() : answer.toString();
}

// The settings are fixed for the factory's life; other settings need a new factory.
ShellProxyFactory::ShellProxyFactory(NetworkSettings settings) : m_settings(std::move(settings)) { }

ShellProxyFactory::~ShellProxyFactory() = default;

// Replaces and deletes the previous script without a lock, so it must not run while queryProxy is
// using that script on another thread. Null sends requests direct again.
void ShellProxyFactory::set_pac(std::unique_ptr<PacScript> script)
{
    m_pac = std::move(script);
}

// May block in PAC mode, where each query runs the script and its name lookups before returning,
// up to the watchdog's limit for the script.
QList<QNetworkProxy> ShellProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    const auto url = query.url();
    const QList<QNetworkProxy> direct{QNetworkProxy(QNetworkProxy::NoProxy)};
    switch (m_settings.proxy) {
    // The system's own exceptions apply here; the bypass list of the settings is not consulted.
    case ProxyMode::System:
        return systemProxyForQuery(query);
    case ProxyMode::Direct:
        return direct;
    case ProxyMode::Fixed: {
        if (bypassed(m_settings.bypass, url))
            return direct;
        // Every scheme but https uses the http proxy. If the matching one is not set the request
        // goes direct; the other is not tried in its place.
        const auto& server = url.scheme() == u"https" ? m_settings.https_proxy : m_settings.http_proxy;
        return server ? QList<QNetworkProxy>{qt_proxy(*server)} : direct;
    }
    case ProxyMode::Pac:
        // A script that could not be had sends everything direct, as the engine does.
        return m_pac ? pac_proxies(m_pac->find(url)) : direct;
    }
    // Each mode returns above; this covers a value outside the enum.
    return direct;
}

} // namespace quillmere::platform

#include "proxy_rules.moc"
