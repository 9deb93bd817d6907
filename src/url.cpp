/*
 * Parses URLs through QUrl and compares them by origin. parse_absolute_url brings the port and
 * path into one form, and origin_of reduces a URL to the parts that origin_text and same_origin
 * work on. Both treat a scheme outside the is_special list as opaque.
 */
#include "url.h"

#include <algorithm>

namespace quillmere {
namespace {

bool is_special(const QString& scheme)
{
    return scheme == u"http" || scheme == u"https" || scheme == u"ws" || scheme == u"wss" || scheme == u"ftp";
}

} // namespace

int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    // -1 is also how QUrl reports a missing port, so an unknown scheme simply has none.
    return -1;
}

std::optional<QUrl> parse_absolute_url(std::string_view text)
{
    const auto trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        return std::nullopt;
    if (is_special(url.scheme())) {
        if (url.host().isEmpty())
            return std::nullopt;
        // Setting -1 removes the port, so https with and without ":443" give the same text.
        if (url.port() == default_port(url.scheme().toStdString()))
            url.setPort(-1);
        if (url.path().isEmpty())
            url.setPath(QStringLiteral("/"));
    }
    return url;
}

std::string url_text(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).toStdString();
}

Origin origin_of(const QUrl& url)
{
    const auto scheme = url.scheme().toStdString();
    // The default Origin is opaque, so a "file" URL ends here.
    if (!is_special(url.scheme()) || url.host().isEmpty())
        return {};
    // QUrl keeps hosts normalised: lower-case names, IPv4 and IPv6 addresses in canonical form.
    return Origin{scheme, url.host(QUrl::FullyEncoded).toStdString(), url.port(default_port(scheme)), false};
}

std::string origin_text(const QUrl& url)
{
    const auto parts = origin_of(url);
    if (parts.opaque)
        return "null";
    // The local variable hides the function of the same name, hence the qualified call.
    const bool default_port = parts.port == quillmere::default_port(parts.scheme);
    // A colon occurs only in IPv6 hosts, whose brackets keep the address apart from the port.
    const auto host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    return parts.scheme + "://" + host + (default_port ? "" : ":" + std::to_string(parts.port));
}

bool same_origin(const QUrl& a, const QUrl& b)
{
    const auto x = origin_of(a);
    const auto y = origin_of(b);
    // An opaque origin does not even equal itself.
    return !x.opaque && !y.opaque && x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

bool is_loopback_host(const QUrl& url)
{
    // QUrl has already brought the host into canonical form: lower case, IPv4 as four
    // decimal parts ("0x7f.1" → "127.0.0.1"), IPv6 compressed and without brackets.
    const auto host = url.host();
    if (host == u"localhost" || host == u"::1")
        return true;
    const auto parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != u"127")
        return false;
    // Every part must be a number: a host name can also have four parts and begin with "127". The
    // digit test refuses a sign, which toUInt would accept.
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        bool ok = false;
        const auto value = part.toUInt(&ok, 10);
        return ok && !part.isEmpty() && value <= 255 && part.front().isDigit();
    });
}

bool is_route(std::string_view route)
{
    // "/" alone is a route; "//" would begin a reference to another host.
    return !route.empty() && route.front() == '/' && route.substr(0, 2) != "//";
}

} // namespace quillmere
