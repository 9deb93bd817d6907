#pragma once
// Turns the desktop's polite stop requests (SIGTERM and SIGINT at log-out or from
// a terminal) into the shell's orderly exit.

#include <functional>

namespace quillmere::platform {

// `on_stop` runs on the UI thread; call after the application object exists.
void install_exit_signals(std::function<void()> on_stop);

} // namespace quillmere::platform
