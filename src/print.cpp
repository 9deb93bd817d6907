#include "print.h"

#include "links.h"
#include "module_state.h"
#include "ports/log.h"
#include "ports/app.h"
#include "ports/shell_urls.h"
#include "renderer_recovery.h"
#include "text.h"

#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>

namespace quillmere {
namespace {

// The page lays out fonts and images before the dialog takes its snapshot.
constexpr int kPrintDelayMs = 400;

struct PrintState {
    // Tells the current print window's delayed print from an earlier window's.
    std::atomic<std::uint64_t> serial{0};
};

} // namespace

std::optional<std::string> print_html(
    platform::App& app, const std::string& html, const std::optional<std::string>& title)
{
    app.close_window(kPrintLabel);
    auto* state = state_of<PrintState>(app);
    const auto serial = state ? ++state->serial : 0;

    platform::WindowOptions options;
    options.label = kPrintLabel;
    // Served from memory: a data: URL past the engine's 2 MB limit shows a blank page. A fresh
    // name for each, so no other page can load it by guessing.
    options.url = platform::window_document_url(QUuid::createUuid().toString(QUuid::WithoutBraces));
    options.html = html;
    options.title = title.value_or("Print");
    options.width = 640;
    options.height = 820;

    // The printed document only: no navigation away, no new windows, no downloads, no bridge.
    platform::WindowHandlers handlers;
    handlers.on_navigation = [document = options.url](const QUrl& url, platform::NavigationKind kind) {
        // Frames of the document load as in a browser, but hand nothing to another program.
        if (url == document || (kind == platform::NavigationKind::Frame && is_web_document(url)))
            return true;
        log::debug(log::target::commands, "print window: navigation to {} refused", url.toString().toStdString());
        return false;
    };
    handlers.on_new_window = [](const QUrl&) {};
    auto printed = std::make_shared<bool>(false);
    handlers.on_page_load = [&app, serial, printed](const QUrl&, bool ok) {
        if (!ok || *printed)
            return;
        *printed = true;
        app.run_after(kPrintDelayMs, [&app, serial] {
            const auto* state = state_of<PrintState>(app);
            auto* window = app.window(kPrintLabel);
            // A newer print_html replaced the window meanwhile: that one prints itself.
            if (!window || (state && state->serial != serial))
                return;
            window->print([](std::optional<std::string> error) {
                if (error)
                    log::warn(log::target::commands, "print failed: {}", *error);
            });
        });
    };
    handlers.on_renderer_gone = [&app, serial](const platform::RendererExit& exit) {
        log::warn(log::target::commands, "the print window's renderer {}: closing it", renderer_exit_text(exit));
        // Not from inside the dying page's own signal: the window goes once that has returned.
        app.run_after(0, [&app, serial] {
            const auto* state = state_of<PrintState>(app);
            if (state && state->serial != serial)
                return;
            app.close_window(kPrintLabel);
            dispatch_to_dashboard(app, kPrintFailedEvent, {{"error", kPrintStoppedError}});
        });
    };
    return app.create_window(options, std::move(handlers));
}

} // namespace quillmere
