#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace quillmere::platform {

// A file of the shell's own scheme: its bytes and the type it is served as.
struct ShellAsset {
    std::string body;
    std::string type;
};

// The compiled-in start page file an address of the shell's asset host names (the folder's
// address is its index), or nothing for another host, a path that climbs out or a file that
// is not there.
[[nodiscard]] std::optional<ShellAsset> read_shell_asset(const QUrl& url);

} // namespace quillmere::platform
