#pragma once
// A time limit for PAC scripts. Qt's JavaScript engine runs them on the HTTP client's thread,
// so a script that loops would hold that thread, every request behind it and the shell's
// exit; a thread of the watchdog's own interrupts the engine instead.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QJSEngine;

namespace quillmere::platform {

// Far more than any script needs, its name lookups included; the engine's own PAC runs have
// no limit at all.
inline constexpr std::chrono::milliseconds kPacTimeLimit{5000};

enum class PacRun {
    Finished,
    TimedOut, // interrupted at the time limit
    Stopped, // interrupted, or never started, because the watchdog was closed
};

class PacWatchdog {
public:
    explicit PacWatchdog(std::chrono::milliseconds limit = kPacTimeLimit);
    ~PacWatchdog();
    PacWatchdog(const PacWatchdog&) = delete;
    PacWatchdog& operator=(const PacWatchdog&) = delete;

    // Runs `work`, which evaluates script in `engine`, and interrupts the engine once it has
    // taken longer than the limit. One run at a time.
    PacRun run(QJSEngine& engine, const std::function<void()>& work);
    // From any thread: interrupts the run under way at once, and every later one before it
    // starts. The HTTP client closes it when it goes, so that no script holds the exit.
    void close();
    [[nodiscard]] std::chrono::milliseconds limit() const { return m_limit; }

private:
    void watch();

    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QJSEngine* m_engine = nullptr; // while a run is under way
    std::chrono::steady_clock::time_point m_deadline;
    bool m_interrupted = false;
    bool m_closed = false;
    bool m_ending = false;
    std::thread m_thread; // last: it starts once the rest is there
};

} // namespace quillmere::platform
