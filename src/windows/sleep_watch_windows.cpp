#include "qt/system_parts.h"

namespace quillmere::platform {

// Windows announces resuming with WM_POWERBROADCAST (PBT_APMRESUMEAUTOMATIC) to top-level
// windows; until the shell listens for it there, a wake-up is noticed by the network's return.
bool watch_sleep(QObject&, std::function<void()>)
{
    return false;
}

} // namespace quillmere::platform
