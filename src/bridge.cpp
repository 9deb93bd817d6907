#include "bridge.h"

#include "ports/shell_urls.h"
#include "host_os.h"
#include "text.h"
#include "url.h"

#include <algorithm>

namespace quillmere {

std::string bootstrap_script(const Flavour& flavour, const std::string& version)
{
    return format("window.__QUILLMERE_DESKTOP = { appUrl: {}, version: {}, flavour: {}, platform: {}, "
                  "nativeSound: true, notificationPermission: 'unknown', push: { state: 'pending' } };",
        json_string(strip_trailing_slashes(url_text(flavour.app_url))), json_string(version),
        json_string(flavour.flavour), json_string(os_name()));
}

bool matches_remote_pattern(const std::string& pattern, const QUrl& url)
{
    if (pattern.empty() || pattern.back() != '*')
        return false;
    const auto base = parse_absolute_url(std::string_view(pattern).substr(0, pattern.size() - 1));
    if (!base || !same_origin(*base, url))
        return false;
    const auto prefix = base->path(QUrl::FullyEncoded);
    auto path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    return path.startsWith(prefix);
}

bool is_call_permitted(const Capability& capability, const CallOrigin& origin)
{
    if (!origin.top_frame)
        return false;
    if (std::find(capability.windows.begin(), capability.windows.end(), origin.window_label)
        == capability.windows.end())
        return false;
    const auto& url = origin.document_url;
    if (platform::is_shell_page(url))
        return true;
    return std::any_of(capability.remote.begin(), capability.remote.end(),
        [&](const std::string& pattern) { return matches_remote_pattern(pattern, url); });
}

} // namespace quillmere
