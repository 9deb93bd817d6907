#pragma once
// Whether a screen reader or other assistive technology runs, as each desktop tells it.

#include "ports/assistive_tech.h"

#include <QObject>

#include <functional>

namespace quillmere::platform {

// Before the application object exists: lets the pages' accessibility be turned on and off
// while the shell runs, whatever the desktop said at start.
void prepare_accessibility();
// Once Qt and the engine have read it: what the shell starts gets the user's own environment back.
void restore_accessibility_environment();

// Calls `on_status` on the UI thread with the desktop's status once known and on each change,
// for as long as `owner` lives; false when this desktop cannot tell.
bool watch_accessibility_status(QObject& owner, std::function<void(AssistiveTechStatus)> on_status);

} // namespace quillmere::platform
