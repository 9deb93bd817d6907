#include "qt/system_parts.h"

#include <csignal>

#include <sys/types.h>

namespace quillmere::platform {

void end_process(qint64 pid)
{
    // SIGKILL: a renderer stuck in a script never runs a handler for a gentler signal.
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace quillmere::platform
