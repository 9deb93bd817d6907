/*
 * Picks the AppImage path when the executable lies below its mount, and the executable itself
 * otherwise.
 */
#include "shared/program_file.h"

namespace quillmere::platform {

std::string choose_program_file(std::string_view executable, std::string_view appimage, std::string_view appdir)
{
    while (appdir.ends_with('/'))
        appdir.remove_suffix(1);
    // An empty mount (or "/") would hold every file.
    if (appimage.empty() || appdir.empty())
        return std::string(executable);
    // The slash check keeps a mount /tmp/a from claiming /tmp/ab/x; the length check keeps that
    // index in range.
    const bool inside
        = executable.size() > appdir.size() + 1 && executable.starts_with(appdir) && executable[appdir.size()] == '/';
    return std::string(inside ? appimage : executable);
}

} // namespace quillmere::platform
