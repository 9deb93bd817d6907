#pragma once
// Where the shell serves its own pages (the start page) inside the web view.

#include <QUrl>

#include <string_view>

namespace quillmere::platform {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kStartPageUrl = "app://localhost/index.html";

// True for the shell's own pages (the start page).
[[nodiscard]] inline bool is_shell_page(const QUrl& url)
{
    return url.scheme().toStdString() == kAssetScheme && url.host().toStdString() == kAssetHost;
}

} // namespace quillmere::platform
