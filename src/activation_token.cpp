/*
 * Prefers one token by display kind and falls back to the other; only presence is tested, so a
 * present but empty token still wins.
 */
#include "activation_token.h"

namespace quillmere {

std::optional<std::string> activation_token(const platform::ActivationTokens& tokens, platform::DisplayKind display)
{
    switch (display) {
    case platform::DisplayKind::Wayland:
        return tokens.token ? tokens.token : tokens.startup_id;
    case platform::DisplayKind::X11:
        return tokens.startup_id ? tokens.startup_id : tokens.token;
    case platform::DisplayKind::Other:
        break;
    }
    return std::nullopt;
}

} // namespace quillmere
