#pragma once
// What the machine tells a long-running program: it woke from sleep, its network came back.

#include <functional>
#include <memory>

namespace quillmere::platform {

struct SystemEventHandlers {
    // The machine has woken from sleep (or hibernation).
    std::function<void()> on_resume;
    // The network is reachable again after it was not.
    std::function<void()> on_online;
};

class SystemEvents {
public:
    virtual ~SystemEvents() = default;
    // Starts listening; where the desktop cannot tell (no system bus, no login manager), that
    // event never comes. Replaces earlier handlers.
    virtual void watch(SystemEventHandlers handlers) = 0;
};

} // namespace quillmere::platform
