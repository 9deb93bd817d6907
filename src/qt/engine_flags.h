#pragma once
// The web engine's own switches the shell runs with.

#include <string>
#include <string_view>

namespace quillmere::platform {

// `existing` (QTWEBENGINE_CHROMIUM_FLAGS as the user or a test set it) with the shell's
// switches added: a hidden window's page keeps its timers on time (no background timer
// throttling, no intensive wake-up throttling after minutes hidden, no lowered priority),
// as a dashboard sitting in the tray needs for polling, reconnects and reminders. A
// "--disable-features=" already there takes the shell's feature into its list.
[[nodiscard]] std::string engine_flags(std::string_view existing);

} // namespace quillmere::platform
