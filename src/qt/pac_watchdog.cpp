#include "qt/pac_watchdog.h"

#include <QJSEngine>

namespace quillmere::platform {

PacWatchdog::PacWatchdog(std::chrono::milliseconds limit) : m_limit(limit), m_thread([this] { watch(); }) { }

PacWatchdog::~PacWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PacWatchdog::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_ending) {
        if (!m_engine || m_interrupted) {
            m_wake.wait(lock);
        } else if (m_closed || std::chrono::steady_clock::now() >= m_deadline) {
            // Thread-safe by design: the engine stops at its next instruction and the call
            // returns an error. A name lookup under way finishes first.
            m_engine->setInterrupted(true);
            m_interrupted = true;
        } else {
            m_wake.wait_until(lock, m_deadline);
        }
    }
}

PacRun PacWatchdog::run(QJSEngine& engine, const std::function<void()>& work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return PacRun::Stopped;
        m_engine = &engine;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_interrupted = false;
    }
    m_wake.notify_all();
    work();
    bool interrupted = false;
    bool closed = false;
    {
        std::lock_guard lock(m_mutex);
        m_engine = nullptr;
        interrupted = m_interrupted;
        closed = m_closed;
    }
    if (!interrupted)
        return PacRun::Finished;
    // The watchdog no longer knows the engine: the next run starts clean.
    engine.setInterrupted(false);
    return closed ? PacRun::Stopped : PacRun::TimedOut;
}

void PacWatchdog::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
}

} // namespace quillmere::platform
