/*
 * Holds the current zoom factor in the app's state and carries a change to the main window and the
 * settings store. A missing state, window or store is skipped, so the other steps still happen.
 */
#include "zoom.h"

#include "guarded.h"
#include "module_state.h"
#include "ports/app.h"
#include "ports/log.h"

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace {

constexpr const char* kZoomKey = "zoom";
constexpr double kMinZoom = 0.5;
constexpr double kMaxZoom = 3.0;

struct ZoomState {
    Guarded<double> factor{1.0};
};

} // namespace

double clamp_zoom(double factor)
{
    // The order of the arguments matters for NaN: the comparison in max is false, so kMinZoom is
    // kept and the result is 0.5.
    return std::min(kMaxZoom, std::max(kMinZoom, factor));
}

double stored_zoom_or_default(platform::App& app)
{
    const auto store = app.open_store(kSettingsFile);
    if (!store)
        return 1.0;
    const auto value = store->get(kZoomKey);
    if (!value || !value->is_number())
        return 1.0;
    const auto zoom = value->get<double>();
    // An out-of-range stored value is not clamped: a stored 4.0 restores as 1.0, while
    // set_zoom(4.0) gives 3.0.
    return zoom >= kMinZoom && zoom <= kMaxZoom ? zoom : 1.0;
}

void restore_zoom(platform::App& app)
{
    if (auto* state = state_of<ZoomState>(app))
        state->factor.set(stored_zoom_or_default(app));
}

void set_zoom(platform::App& app, double factor)
{
    factor = clamp_zoom(factor);
    if (auto* state = state_of<ZoomState>(app))
        state->factor.set(factor);
    if (auto* window = app.window(kMainLabel))
        window->set_zoom(factor);
    if (auto store = app.open_store(kSettingsFile)) {
        store->set(kZoomKey, std::isfinite(factor) ? nlohmann::json(factor) : nlohmann::json(nullptr));
        if (auto error = store->save())
            log::debug(log::target::window, "zoom not saved: {}", *error);
    }
}

double current_zoom(platform::App& app)
{
    const auto* state = state_of<ZoomState>(app);
    return state ? state->factor.get() : 1.0;
}

} // namespace quillmere
