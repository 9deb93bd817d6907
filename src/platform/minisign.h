#pragma once
// Minisign signature verification for the updater. Its own library so that only the
// updater links libsodium; the core stays on the standard library, JSON and QtCore.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::platform {

// Verifies `data` against a minisign signature. `public_key` is the configured key: the
// standard Base64 of a whole minisign public-key file (comment line + key line), or the
// key file's text itself. `signature` is the minisign signature file's text, or its Base64.
// Returns the reason on failure, nothing when the signature is good.
[[nodiscard]] std::optional<std::string> verify_minisign(
    std::string_view public_key, std::string_view signature, std::span<const unsigned char> data);

} // namespace quillmere::platform
