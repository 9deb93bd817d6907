#pragma once
// Each module's own state: a record the module declares (in its .cpp, or in its header when
// tests look into it), made on first use and kept as long as the shared record. Only the
// owner names the record's type, so changing it rebuilds that module, not every user of
// app_state.h. Fields follow the shared record's rule: each has its own lock or is atomic.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace quillmere {
struct AppState;
namespace platform {
class App;
}

class ModuleStates {
public:
    // The record of type `T`, default-made the first time it is asked for. The lock covers only
    // the look-up: records never go before the shared record does, so the reference stays valid.
    template <class T> [[nodiscard]] T& get()
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_states[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::mutex m_mutex;
    // shared_ptr<void> keeps each record's own deleter, so no one here needs its type.
    std::map<std::type_index, std::shared_ptr<void>> m_states;
};

[[nodiscard]] ModuleStates& module_states(AppState& state);
// Nothing until set-up has created the shared record.
[[nodiscard]] ModuleStates* module_states(platform::App& app);

// The caller's own record `T`; nullptr until set-up has created the shared record.
template <class T> [[nodiscard]] T* state_of(platform::App& app)
{
    auto* states = module_states(app);
    return states ? &states->get<T>() : nullptr;
}

} // namespace quillmere
