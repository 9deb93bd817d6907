#include "platform/qt/tray_icon.h"

namespace quillmere::platform {

std::optional<std::string> tray_message_blocker()
{
    // The notification area shows its balloons itself.
    return std::nullopt;
}

} // namespace quillmere::platform
