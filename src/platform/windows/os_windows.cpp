/*
 * Names the platform and converts timestamps to UTC through Microsoft's gmtime_s.
 */
#include "platform/os.h"

namespace quillmere::platform {

const char* os_name()
{
    return "windows";
}

std::tm utc_calendar_time(std::time_t t)
{
    std::tm utc{};
    gmtime_s(&utc, &t);
    return utc;
}

} // namespace quillmere::platform
