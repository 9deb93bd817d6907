#include "platform/qt/tray_icon.h"

namespace quillmere::platform {

// One kind of tray only.
void learn_tray_kind() {}

bool tray_draws_own_messages()
{
    // The notification area shows its balloons itself.
    return true;
}

} // namespace quillmere::platform
