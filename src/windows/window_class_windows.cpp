#include "qt/system_parts.h"

namespace quillmere::platform {

// The taskbar groups windows by the process's application id, not by anything set on a
// window: nothing to do here.
void name_windows_after_entry(const QString&) { }

} // namespace quillmere::platform
