#include "qt/system_parts.h"

namespace quillmere::platform {

// Windows ends GUI programs at log-off through the session messages Qt already
// turns into an orderly quit; there are no signals to route.
void install_exit_signals(std::function<void()>) { }

} // namespace quillmere::platform
