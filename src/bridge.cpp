/*
 * Builds the script that gives a page its desktop object, and decides whether a page's call may
 * reach the shell. The call check goes from the frame to the window's label to the document's URL,
 * and consults the remote patterns only for a document that is not one of the shell's own pages.
 */
#include "bridge.h"

#include "ports/shell_urls.h"
#include "host_os.h"
#include "notification_permission.h"
#include "push.h"
#include "text.h"
#include "url.h"

#include <algorithm>

namespace quillmere {

std::string bootstrap_script(const Flavour& flavour, const std::string& version)
{
    // The arguments fill the placeholders in order: four values for the object, then the two event
    // names the listeners follow.
    return format("window.__QUILLMERE_DESKTOP = { appUrl: {}, version: {}, flavour: {}, platform: {}, "
                  "nativeSound: true, notificationPermission: 'unknown', push: { state: 'pending' } }; "
                  // The object follows the shell's announcements before any listener of the page
                  // hears them: a capture listener added first runs first.
                  "(function(w){ function follow(name, set){ w.addEventListener(name, function(e){ "
                  "var d = w.__QUILLMERE_DESKTOP; if (d && e.detail) set(d, e.detail); }, true); } "
                  "follow({}, function(d, v){ d.notificationPermission = v.permission; }); "
                  "follow({}, function(d, v){ d.push = v; }); })(window);",
        json_string(strip_trailing_slashes(url_text(flavour.app_url))), json_string(version),
        json_string(flavour.flavour), json_string(os_name()), json_string(kPermissionEvent), json_string(kPushEvent));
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
