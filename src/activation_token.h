#pragma once
// Which of the tokens a request to see the window brought along applies on this display.

#include "ports/activation.h"

#include <optional>
#include <string>

namespace quillmere {

// Wayland takes xdg-activation tokens; a launcher that only knows DESKTOP_STARTUP_ID gives one
// there too, so that serves when no other came. X11 takes startup ids; a notification server
// there sends its startup id as the click's token. Elsewhere none means anything.
[[nodiscard]] std::optional<std::string> activation_token(
    const platform::ActivationTokens& tokens, platform::DisplayKind display);

} // namespace quillmere
