#include "qt/system_parts.h"

namespace quillmere::platform {

// One kind of tray only.
void learn_tray_kind() { }

bool tray_draws_own_messages()
{
    // The notification area shows its balloons itself.
    return true;
}

// The notification area lets a clicked application take the focus; it hands no token.
std::optional<std::string> take_host_activation_token()
{
    return std::nullopt;
}

} // namespace quillmere::platform
