#pragma once
// The machine waking from sleep, as each system tells it.

#include <QObject>

#include <functional>

namespace quillmere::platform {

// Calls `on_resume` on the UI thread each time the machine has woken, for as long as `owner`
// lives; false when this desktop cannot tell.
bool watch_sleep(QObject& owner, std::function<void()> on_resume);

} // namespace quillmere::platform
