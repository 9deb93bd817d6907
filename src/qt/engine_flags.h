#pragma once
// The web engine's own switches the shell runs with.

#include "ports/network.h"

#include <string>
#include <string_view>

namespace quillmere::platform {

// `existing` (QTWEBENGINE_CHROMIUM_FLAGS as the user or a test set it) with the shell's
// switches added: a hidden window's page keeps its timers on time (no background timer
// throttling, no intensive wake-up throttling after minutes hidden, no lowered priority),
// as a dashboard sitting in the tray needs for polling, reconnects and reminders. A
// "--disable-features=" already there takes the shell's feature into its list.
//
// The proxy and Kerberos switches carry `network`, so the page takes the path the shell's
// own requests take. An administrator's decision replaces the user's own proxy switches;
// any other leaves switches the user set by hand alone.
[[nodiscard]] std::string engine_flags(std::string_view existing, const NetworkSettings& network = {});

} // namespace quillmere::platform
