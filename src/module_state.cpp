/*
 * Reaches the shared record's module states, giving nullptr when the App has no record yet.
 */
#include "module_state.h"

#include "app_state.h"
#include "ports/app.h"

namespace quillmere {

ModuleStates& module_states(AppState& state)
{
    return state.modules;
}

ModuleStates* module_states(platform::App& app)
{
    auto* state = app.state();
    return state ? &state->modules : nullptr;
}

} // namespace quillmere
