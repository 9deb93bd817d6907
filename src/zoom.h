#pragma once
// The main window's zoom: what the View menu and the page's keys change, remembered in settings.json.

namespace quillmere {
namespace platform {
class App;
}

// Zoom factor within [0.5, 3.0]; stored values outside it (or not numbers) mean 1.0.
[[nodiscard]] double clamp_zoom(double factor);
[[nodiscard]] double stored_zoom_or_default(platform::App& app);
// The stored factor becomes the current one (before the main window is made).
void restore_zoom(platform::App& app);
void set_zoom(platform::App& app, double factor);
[[nodiscard]] double current_zoom(platform::App& app);

} // namespace quillmere
