#pragma once
// The release manifest the updater downloads: which version is out, and where its
// signed download for this platform is.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere {

struct ReleaseManifest {
    std::string version; // a valid semantic version
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature; // minisign signature text or its Base64, checked by the updater
    std::string target; // the platform the download is meant for, whichever entry it came from
};

// The JSON text of a manifest; `target` is "<os>-<arch>" such as "linux-x86_64". The download is
// platforms[target].url/.signature, else the top-level url/signature. The error text on failure.
[[nodiscard]] std::variant<ReleaseManifest, std::string> parse_manifest(
    std::string_view json_text, std::string_view target);

} // namespace quillmere
