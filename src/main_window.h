#pragma once
// The main window: creation on the dashboard, falling back to the start page, showing and
// hiding it, close to tray with its one-time explanation, page visibility and the page-load handler.

#include "guarded.h"
#include "ports/activation.h"
#include "ports/store.h"
#include "ports/window.h"
#include "window_focus.h"
#include "zoom.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

struct MainWindowState {
    // Set once on the first finished dashboard load, never cleared.
    std::atomic<bool> dashboard_shown{false};
    // The HTTP error status of the current top-frame load, until it has finished.
    Guarded<std::optional<int>> http_error;
};

// Restores the stored zoom and creates the main window, with the bootstrap
// script, loading the dashboard at once. Should that first load fail, or have no answer
// within the timings' first_answer_wait_ms, the start page takes over: it says what is happening, retries
// and hands over. Returns the error text when the window cannot be created.
std::optional<std::string> create_main_window(platform::App& app, bool start_hidden);

void handle_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event);

// A dashboard load the network failed once a dashboard has loaded: back to the start page,
// which retries.
void handle_network_error(platform::App& app, const QUrl& url);
// A document has come for the main window's load of `url`.
void handle_load_committed(platform::App& app, const QUrl& url);
// Everything the main window does once a page has finished loading.
void handle_page_load(platform::App& app, const QUrl& url, bool ok);

// "--test-window=<state>": front, closed or minimized.
void apply_test_window(platform::App& app, std::string_view state);

} // namespace quillmere
