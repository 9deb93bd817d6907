#pragma once
// The desktop's name for the shell's windows.

#include <QString>

namespace quillmere::platform {

// From now on every top-level window the shell makes carries `entry_id` (the desktop
// entry's id) as its class, where the desktop reads one from the window itself.
void name_windows_after_entry(const QString& entry_id);

} // namespace quillmere::platform
