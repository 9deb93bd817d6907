#pragma once
// URL parsing and the origin rule, on top of QUrl with the normalisation a
// browser applies (default ports dropped, "/" as the path of a bare origin).

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Parses an absolute URL (one with a scheme); http(s), ws(s) and ftp need a host.
// Surrounding white space is ignored, as a browser's address parser does.
[[nodiscard]] std::optional<QUrl> parse_absolute_url(std::string_view text);

// The URL's normalised text, percent-encoded where needed.
[[nodiscard]] std::string url_text(const QUrl& url);

// (scheme, host, port) with the default port filled in; URLs without a host
// (data:, mailto:, about:…) have an opaque origin that equals nothing.
struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;
    bool opaque = true;
};

[[nodiscard]] Origin origin_of(const QUrl& url);
// The origin as a page names its own (`self.origin`): "scheme://host[:port]", the port only
// when it is not the scheme's default; "null" for an opaque origin.
[[nodiscard]] std::string origin_text(const QUrl& url);
[[nodiscard]] bool same_origin(const QUrl& a, const QUrl& b);
[[nodiscard]] int default_port(std::string_view scheme);

// Whether the URL's host is this machine by its address or name: 127.0.0.0/8, ::1 or
// "localhost". Names that merely resolve there (through /etc/hosts, say) do not count.
[[nodiscard]] bool is_loopback_host(const QUrl& url);

// A route: non-empty, starts with "/" and not with "//".
[[nodiscard]] bool is_route(std::string_view route);

} // namespace quillmere
