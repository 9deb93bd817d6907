#pragma once
// The operating system the shell was built for, as the page and the release manifest name it.

namespace quillmere {

// "linux" or "windows": what the page and app_info see as `platform`.
[[nodiscard]] const char* os_name();

} // namespace quillmere
