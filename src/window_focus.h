#pragma once
// Bringing the main window forward, with the focus where the display allows it, and hiding it.

#include "ports/activation.h"
#include "ports/window.h"

namespace quillmere {
namespace platform {
class App;
}

// Shows the main window and gives it the focus, with whichever of `tokens` the display takes.
void show_main(platform::App& app, const platform::ActivationTokens& tokens = {});
void hide_main(platform::Window& window);

} // namespace quillmere
