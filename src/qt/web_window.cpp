#include "qt/web_window.h"

#include "ports/log.h"
#include "qt/context_menu_popup.h"
#include "qt/page_bridge.h"
#include "qt/page_clipboard.h"
#include "qt/page_features.h"
#include "qt/system_parts.h"
#include "shared/page_event.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QWheelEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace quillmere::platform {
namespace {

// The longest a window waits for its page to begin loading before it shows anyway.
constexpr int kShowDelayMs = 250;

} // namespace

WebWindow::WebWindow(const WindowOptions& options, WindowHandlers handlers, QWebEngineProfile* profile,
    EventHandler on_event, CallHandler on_call, ContextMenuBuilder context_menu)
    : m_label(options.label), m_calling_origins(options.calling_origins), m_on_event(std::move(on_event))
{
    // Found by its label where only the widget tree is at hand (the Windows taskbar overlay).
    setObjectName(QString::fromStdString(m_label));
    setWindowTitle(QString::fromStdString(options.title));
    setMinimumSize(options.min_width, options.min_height);
    resize(options.width, options.height);
    // No docks or tool bars to animate; a menu bar added later must not resize the page frame by frame.
    setAnimated(false);

    m_view = new QWebEngineView(this);
    m_on_zoom_step = handlers.on_zoom_step;
    // The engine renders into a child widget made later; watch for it to see its wheel events.
    m_view->installEventFilter(this);
    auto on_permission_request = handlers.on_permission_request;
    m_page = new WebPage(profile, std::move(handlers), m_view);
    m_view->setPage(m_page);
    answer_permission_requests(*m_page, std::move(on_permission_request));
    if (!options.clipboard_origins.empty())
        allow_clipboard_write(*m_page, options.clipboard_origins);
    if (options.full_screen)
        allow_full_screen(*this, *m_page);
    set_error_pages(options.error_pages);
    setCentralWidget(m_view);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this,
        [this, context_menu = std::move(context_menu)](const QPoint& at) {
            const auto* request = m_view->lastContextMenuRequest();
            if (request && context_menu)
                show_context_menu(*this, *m_view, context_menu(context_info(*request)), m_view->mapToGlobal(at));
        });

    auto* scripts = &m_page->scripts();
    if (on_call) {
        install_page_bridge(
            *m_page, [this, on_call](const std::string& name, const nlohmann::json& args, const Responder& respond) {
                on_call(*this, name, args, respond);
            });
    }
    int index = 0;
    for (const auto& source : options.init_scripts)
        scripts->insert(
            top_frame_script(QStringLiteral("quillmere-init-%1").arg(index++), QString::fromStdString(source)));

    m_geometryTimer.setSingleShot(true);
    m_geometryTimer.setInterval(400);
    connect(&m_geometryTimer, &QTimer::timeout, this, [this] {
        if (on_geometry_changed)
            on_geometry_changed();
    });

    // Loads go through the event loop, behind the paint events of a window just shown, and the
    // engine's first paint is long (shaders are compiled): showing once the load has begun lets
    // the page's process start while the window paints.
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(kShowDelayMs);
    connect(&m_showTimer, &QTimer::timeout, this, &WebWindow::show_now);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        if (!std::exchange(m_loadStarted, true))
            log::debug(log::target::window, "start-up: the {} window's first load began", m_label);
        if (m_showTimer.isActive()) {
            m_showTimer.stop();
            show_now();
        }
    });

    m_view->setUrl(options.url);
}

WebWindow::~WebWindow()
{
    // A print dialog still open goes first: it works on the printer.
    for (auto* dialog : findChildren<QPrintDialog*>())
        delete dialog;
    m_page->closing();
    // The page must go before the profile it belongs to; the view owns it.
    delete m_view;
}

void WebWindow::show()
{
    // A show is pending while the timer runs.
    if (!m_loadStarted && !isVisible()) {
        if (!m_showTimer.isActive())
            m_showTimer.start();
        return;
    }
    QMainWindow::show();
}

void WebWindow::show_now()
{
    QMainWindow::show();
    if (auto focus = std::exchange(m_pendingFocus, nullptr))
        focus();
}

void WebWindow::cancel_pending_show()
{
    m_showTimer.stop();
    m_pendingFocus = nullptr;
}

void WebWindow::hide()
{
    cancel_pending_show();
    QMainWindow::hide();
}

void WebWindow::minimize()
{
    cancel_pending_show();
    QMainWindow::showMinimized();
}

void WebWindow::unminimize()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

void WebWindow::set_focus()
{
    focus_when_shown([this] {
        raise();
        activateWindow();
    });
}

void WebWindow::focus_when_shown(std::function<void()> focus)
{
    if (m_showTimer.isActive()) {
        m_pendingFocus = std::move(focus);
        return;
    }
    focus();
}

bool WebWindow::is_visible() const
{
    return isVisible() || m_showTimer.isActive();
}

bool WebWindow::is_minimized() const
{
    return isMinimized();
}

bool WebWindow::is_focused() const
{
    return isActiveWindow();
}

void WebWindow::set_webview_visible(bool visible)
{
    m_page->setVisible(visible);
}

void WebWindow::eval(const std::string& script)
{
    m_page->runJavaScript(QString::fromStdString(script));
}

void WebWindow::dispatch(const std::string& event, const nlohmann::json& detail)
{
    eval(page_event_script(event, detail, m_calling_origins));
}

void WebWindow::evaluate(const std::string& script, std::function<void(bool done)> answered)
{
    m_page->runJavaScript(QString::fromStdString(script), [answered = std::move(answered)](const QVariant& value) {
        answered(value.toBool() && value.typeId() == QMetaType::Bool);
    });
}

void WebWindow::set_zoom(double factor)
{
    m_view->setZoomFactor(factor);
}

void WebWindow::reload()
{
    m_page->triggerAction(QWebEnginePage::Reload);
}

void WebWindow::navigate(const QUrl& url)
{
    m_page->setUrl(url);
}

void WebWindow::set_error_pages(bool shown)
{
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, shown);
}

QUrl WebWindow::url() const
{
    return m_page->url();
}

void WebWindow::print(std::function<void(std::optional<std::string> error)> done)
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Window-modal: the main window stays usable while the user picks a printer.
    auto* dialog = new QPrintDialog(m_printer.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, done] {
        auto finished = std::make_shared<QMetaObject::Connection>();
        *finished = connect(m_view, &QWebEngineView::printFinished, this, [done, finished](bool ok) {
            disconnect(*finished);
            done(ok ? std::nullopt : std::optional<std::string>("the page could not be printed"));
        });
        m_view->print(m_printer.get());
    });
    dialog->open();
}

void WebWindow::ping(std::function<void()> answered)
{
    // The callback comes only once the renderer has run the script; a page that goes away
    // before drops it.
    m_page->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
        [answered = std::move(answered)](const QVariant&) { answered(); });
}

void WebWindow::end_renderer()
{
    const auto pid = m_page->renderProcessPid();
    if (pid > 0) {
        end_process(pid);
        return;
    }
    // No process of its own to end (none started yet): a reload is all it takes.
    m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void WebWindow::emit_event(WindowEventKind kind, bool focused)
{
    if (m_on_event)
        m_on_event(*this, WindowEvent{kind, focused});
}

void WebWindow::geometry_touched()
{
    m_geometryTimer.start();
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
            child->installEventFilter(this);
    } else if (event->type() == QEvent::Wheel && m_on_zoom_step) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            if (delta != 0)
                m_on_zoom_step(delta > 0 ? 1 : -1);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void WebWindow::closeEvent(QCloseEvent* event)
{
    // The close button never destroys the window; the shell decides what closing means.
    event->ignore();
    emit_event(WindowEventKind::CloseRequested);
}

void WebWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        emit_event(WindowEventKind::Resized);
        geometry_touched();
    } else if (event->type() == QEvent::ActivationChange) {
        const bool active = isActiveWindow();
        if (active != m_wasActive) {
            m_wasActive = active;
            emit_event(WindowEventKind::FocusChanged, active);
        }
    }
}

void WebWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    emit_event(WindowEventKind::Resized);
    geometry_touched();
}

void WebWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    geometry_touched();
}

void WebWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    emit_event(WindowEventKind::Resized);
}

void WebWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    emit_event(WindowEventKind::Resized);
}

} // namespace quillmere::platform
