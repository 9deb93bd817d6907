#pragma once
// The self-replacing installer on GLib's threads: verification in GIO's pool, the completion
// back on the main context that made the installer.

#include "ports/installer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

// Replaces `program` and restarts it with `restart_args`; `quit` ends the main loop (restart()),
// after which the runtime calls run_pending_restart().
[[nodiscard]] std::unique_ptr<Installer> make_gtk_installer(
    std::string program, std::vector<std::string> restart_args, std::function<void()> quit);

} // namespace quillmere::platform
