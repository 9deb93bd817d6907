#pragma once
// Makes the page's engine trust the certificate authorities of `paths` (files or folders of PEM
// certificates), as each system allows. Before the engine's first profile: its first TLS
// connection must see them. Failures are logged; the engine then trusts its own store only.

#include <string>
#include <vector>

namespace quillmere::platform {

void trust_in_engine(const std::vector<std::string>& paths);

} // namespace quillmere::platform
