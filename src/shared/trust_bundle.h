#pragma once
// Where the system keeps the certificate authorities it trusts, for the page's engine and the
// shell's own requests of either build.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// The system's bundle as OpenSSL finds it: SSL_CERT_FILE, else the first distribution bundle that
// exists; nothing when there is none. SSL_CERT_DIR's hashed folders are not among them: p11-kit
// takes only its files as authorities, not a folder's loose certificates.
[[nodiscard]] std::vector<std::string> system_trust_paths(
    const std::optional<std::string>& cert_file, const std::function<bool(const std::string&)>& exists);

} // namespace quillmere::platform
