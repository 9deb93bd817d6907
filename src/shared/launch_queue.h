#pragma once
// Launches that reach the running shell (later starts, clicked notifications, tray messages)
// before its set-up has finished wait for it, in the order they came.

#include "ports/runtime.h"

#include <functional>
#include <utility>
#include <vector>

namespace quillmere::platform {

class LaunchQueue {
public:
    explicit LaunchQueue(std::function<void(const Launch&)> deliver) : m_deliver(std::move(deliver)) { }

    // Delivered at once once the queue is open, held until then.
    void arrive(Launch launch)
    {
        if (!m_open) {
            m_held.push_back(std::move(launch));
            return;
        }
        m_deliver(launch);
    }
    // Set-up has finished: the held launches go out in order, every later one at once.
    void open()
    {
        m_open = true;
        for (auto& launch : std::exchange(m_held, {}))
            m_deliver(launch);
    }

private:
    std::function<void(const Launch&)> m_deliver;
    bool m_open = false;
    std::vector<Launch> m_held;
};

} // namespace quillmere::platform
