#pragma once
// Ending a page's renderer process that does not yield.

#include <QtGlobal>

namespace quillmere::platform {

// Ends the process `pid` at once; it gets no chance to finish what it is doing.
void end_process(qint64 pid);

} // namespace quillmere::platform
