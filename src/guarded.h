#pragma once
// Guarded: a value behind its own mutex, the unit of the shell's shared and per-module state.

#include <mutex>
#include <utility>

namespace quillmere {

// Never hands out references, so no lock escapes.
template <class T> class Guarded {
public:
    explicit Guarded(T value = {}) : m_value(std::move(value)) { }

    [[nodiscard]] T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Runs `f` on the value with the lock held; for an update that must stay in step
    // with an outside operation.
    template <class F> decltype(auto) with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }
    // Replaces the value and returns the old one.
    T exchange(T value)
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_value, value);
        return value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

} // namespace quillmere
