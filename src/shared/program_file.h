#pragma once
// Which file is "the program": what an update replaces and what starts at login.

#include <string>
#include <string_view>

namespace quillmere::platform {

// The AppImage the shell runs from, else its own executable. An AppImage's runtime sets
// APPIMAGE and APPDIR (its mount) for everything started from it, so a shell launched by
// another AppImage (a packaged browser opening a link) inherits a foreign APPIMAGE: it counts
// only when `executable` lies inside `appdir`. Paths are canonical; empty means unset.
[[nodiscard]] std::string choose_program_file(
    std::string_view executable, std::string_view appimage, std::string_view appdir);

// The choice for this process, from its executable and environment.
[[nodiscard]] std::string running_program_file();

} // namespace quillmere::platform
