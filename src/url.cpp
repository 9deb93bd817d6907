#include "url.h"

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
    if (!is_special(url.scheme()) || url.host().isEmpty())
        return {};
    // QUrl keeps hosts normalised: lower-case names, IPv4 and IPv6 addresses in canonical form.
    return Origin{scheme, url.host(QUrl::FullyEncoded).toStdString(), url.port(default_port(scheme)), false};
}

bool same_origin(const QUrl& a, const QUrl& b)
{
    const auto x = origin_of(a);
    const auto y = origin_of(b);
    return !x.opaque && !y.opaque && x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

} // namespace quillmere
