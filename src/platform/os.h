#pragma once
// Facts about the operating system the shell was built for; one definition per OS.

#include <string>

namespace quillmere::platform {

// "linux" or "windows": what the page and app_info see as `platform`.
[[nodiscard]] const char* os_name();

} // namespace quillmere::platform
