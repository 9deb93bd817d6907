#include "shared/trust_bundle.h"

#include <algorithm>
#include <iterator>

namespace quillmere::platform {
namespace {

// Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine: where each keeps the bundle its trust
// tools write.
constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

} // namespace

std::vector<std::string> system_trust_paths(
    const std::optional<std::string>& cert_file, const std::function<bool(const std::string&)>& exists)
{
    if (cert_file && !cert_file->empty())
        return {*cert_file};
    const auto* found
        = std::find_if(std::begin(kBundles), std::end(kBundles), [&](const char* path) { return exists(path); });
    if (found == std::end(kBundles))
        return {};
    return {*found};
}

} // namespace quillmere::platform
