#pragma once
// Facts about the operating system the shell was built for; one definition per OS.

#include <ctime>
#include <string>

namespace quillmere::platform {

// "linux" or "windows": what the page and app_info see as `platform`.
[[nodiscard]] const char* os_name();

// The calendar time of `t` in UTC; the C library's thread-safe form differs per OS.
[[nodiscard]] std::tm utc_calendar_time(std::time_t t);

} // namespace quillmere::platform
