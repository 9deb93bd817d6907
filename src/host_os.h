#pragma once
// The operating system the shell was built for, as the page and the release manifest name it,
// and the process's environment.

#include <optional>
#include <string>

namespace quillmere {

// "linux" or "windows": what the page and app_info see as `platform`.
[[nodiscard]] const char* os_name();

// A variable of the process's environment; nothing when it is not set.
[[nodiscard]] std::optional<std::string> process_environment(const char* name);

} // namespace quillmere
