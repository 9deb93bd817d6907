#pragma once
// The installer of a program that replaces its own file (an AppImage, a plain executable) on a
// POSIX system: the file system's part, the same for every adapter, which each runs on its own
// event loop.

#include "ports/installer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

// How the installer reaches the adapter's threads.
struct InstallerLoop {
    // Runs `work` off the UI thread (verifying and syncing a large file takes seconds).
    std::function<void(std::function<void()> work)> in_background;
    // Runs `task` on the UI thread, later; callable from any thread.
    std::function<void(std::function<void()> task)> on_ui;
    // Ends the application's main loop: restart() then leaves the rest to run_pending_restart().
    std::function<void()> quit;
};

// Replaces `program` and restarts it with `restart_args` (the arguments after the program path).
[[nodiscard]] std::unique_ptr<Installer> make_posix_installer(
    std::string program, std::vector<std::string> restart_args, InstallerLoop loop);

// Starts the installed program once the event loop has ended and the single-instance lock is
// released; nothing when no restart was asked for.
void run_pending_restart();

} // namespace quillmere::platform
