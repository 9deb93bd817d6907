#pragma once
// The page bridge: the bootstrap object every top-frame document of the main
// window gets, and the rule deciding which documents may call the shell.

#include "config.h"
#include "ports/page_call.h"

#include <QUrl>

#include <string>

namespace quillmere {

// "window.__QUILLMERE_DESKTOP = { … };" with every value a JSON literal; its notificationPermission
// and push follow the shell's events of the same names.
[[nodiscard]] std::string bootstrap_script(const Flavour& flavour, const std::string& version);

// True when a remote pattern ("https://host/*", or any URL prefix ending in "*")
// covers the URL: same origin, and the path starts with the pattern's path.
[[nodiscard]] bool matches_remote_pattern(const std::string& pattern, const QUrl& url);

// Only the top frame of a granted window, while it shows the shell's own start
// page or a document on a granted remote origin, may call.
[[nodiscard]] bool is_call_permitted(const Capability& capability, const CallOrigin& origin);

} // namespace quillmere
