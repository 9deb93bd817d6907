#pragma once
// Where the shell serves its own pages (the start page) inside the web view.

#include <string_view>

namespace quillmere::platform {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kStartPageUrl = "app://localhost/index.html";

} // namespace quillmere::platform
