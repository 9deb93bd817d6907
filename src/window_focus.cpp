/*
 * Shows or hides the main window together with its web view, which is switched on before the
 * window appears and off after it has gone.
 */
#include "window_focus.h"

#include "activation_token.h"
#include "ports/app.h"
#include "trace.h"

namespace quillmere {

void show_main(platform::App& app, const platform::ActivationTokens& tokens)
{
    trace::trace_event(trace::kShell, "window.show");
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    window->set_webview_visible(true);
    window->show();
    window->unminimize();
    auto& activator = app.activator();
    // The window must be shown and restored before it is asked to take the focus.
    activator.activate(*window, activation_token(tokens, activator.display()));
}

void hide_main(platform::Window& window)
{
    trace::trace_event(trace::kShell, "window.hide");
    window.hide();
    window.set_webview_visible(false);
}

} // namespace quillmere
