/*
 * Ends a process by its id, doing nothing when the id is not positive or the process cannot be
 * opened.
 */
#include "qt/system_parts.h"

#include <windows.h>

namespace quillmere::platform {

void end_process(qint64 pid)
{
    if (pid <= 0)
        return;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

} // namespace quillmere::platform
