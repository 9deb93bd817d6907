#pragma once
// A top-level window holding one web view: what the shell asks of a window, over Qt.

#include "ports/context_menu.h"
#include "ports/page_call.h"
#include "ports/window.h"
#include "qt/web_page.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QPrinter;
class QWebEngineView;

namespace quillmere::platform {

class WebWindow final : public QMainWindow, public Window {
    Q_OBJECT
public:
    using EventHandler = std::function<void(Window&, const WindowEvent&)>;
    using CallHandler = std::function<void(Window&, const std::string&, const nlohmann::json&, const Responder&)>;

    // Right clicks in the page show the menu `context_menu` makes, never the engine's own.
    WebWindow(const WindowOptions& options, WindowHandlers handlers, QWebEngineProfile* profile, EventHandler on_event,
        CallHandler on_call, ContextMenuBuilder context_menu);
    ~WebWindow() override;

    [[nodiscard]] std::string label() const override { return m_label; }
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void set_focus() override;
    [[nodiscard]] bool is_visible() const override;
    [[nodiscard]] bool is_minimized() const override;
    [[nodiscard]] bool is_focused() const override;
    void set_webview_visible(bool visible) override;
    void eval(const std::string& script) override;
    void evaluate(const std::string& script, std::function<void(bool done)> answered) override;
    void dispatch(const std::string& event, const nlohmann::json& detail) override;
    void set_zoom(double factor) override;
    void reload() override;
    void navigate(const QUrl& url) override;
    void set_error_pages(bool shown) override;
    [[nodiscard]] QUrl url() const override;
    void print(std::function<void(std::optional<std::string> error)> done) override;
    void ping(std::function<void()> answered) override;
    void end_renderer() override;

    [[nodiscard]] WebPage& page() { return *m_page; }
    // Runs `focus` now, or once the window is shown when its show is still pending.
    void focus_when_shown(std::function<void()> focus);

    // Emitted (debounced) when size, position or state changed, for the window-state file.
    std::function<void()> on_geometry_changed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void emit_event(WindowEventKind kind, bool focused = false);
    void geometry_touched();
    void show_now();
    void cancel_pending_show();

    std::string m_label;
    std::vector<std::string> m_calling_origins;
    QWebEngineView* m_view = nullptr;
    WebPage* m_page = nullptr;
    EventHandler m_on_event;
    std::function<void(int)> m_on_zoom_step;
    QTimer m_geometryTimer;
    std::unique_ptr<QPrinter> m_printer;
    bool m_wasActive = false;
    // A window asked to show before its page began loading shows once it has (or when this
    // timer ends): the first paint then no longer holds up the first navigation.
    QTimer m_showTimer;
    bool m_loadStarted = false;
    std::function<void()> m_pendingFocus;
};

} // namespace quillmere::platform
