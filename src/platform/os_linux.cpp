#include "platform/os.h"

namespace quillmere::platform {

const char* os_name()
{
    return "linux";
}

std::tm utc_calendar_time(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

} // namespace quillmere::platform
