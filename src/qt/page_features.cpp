#include "qt/page_features.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <optional>
#include <utility>

namespace quillmere::platform {
namespace {

std::optional<WebFeature> web_feature(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
        return WebFeature::Microphone;
    case QWebEnginePage::MediaVideoCapture:
        return WebFeature::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
        return WebFeature::MicrophoneAndCamera;
    case QWebEnginePage::DesktopVideoCapture:
        return WebFeature::Screen;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return WebFeature::ScreenWithAudio;
    case QWebEnginePage::Notifications:
        return WebFeature::Notifications;
    case QWebEnginePage::Geolocation:
        return WebFeature::Location;
    case QWebEnginePage::MouseLock:
        return WebFeature::PointerLock;
    }
    return std::nullopt;
}

// Qt 6.4 never hands a location request to the page's permission signal here (no position
// source), which leaves the page waiting for good: every frame is answered "denied" at once,
// as a denied request would be.
constexpr const char* kDenyLocation = R"((function () {
  if (!window.Geolocation) return;
  var denied = function (fail) {
    if (typeof fail === 'function') setTimeout(function () {
      fail({code: 1, message: 'User denied Geolocation', PERMISSION_DENIED: 1, POSITION_UNAVAILABLE: 2, TIMEOUT: 3});
    }, 0);
  };
  Object.defineProperty(Geolocation.prototype, 'getCurrentPosition',
    {value: function (ok, fail) { denied(fail); }, configurable: true, writable: true});
  Object.defineProperty(Geolocation.prototype, 'watchPosition',
    {value: function (ok, fail) { denied(fail); return 0; }, configurable: true, writable: true});
})();)";

// The page's full screen shown by its window: one goes in and out with the other, whichever
// side begins, or the page would keep an element full screen in a window the window manager has
// brought back, and answer its next request at once with nothing shown.
class FullScreenHost final : public QObject {
public:
    FullScreenHost(QMainWindow& window, QWebEnginePage& page)
        : QObject(&window), m_window(&window), m_page(&page),
          m_escape(new QShortcut(QKeySequence(Qt::Key_Escape), &window))
    {
        // The engine leaves it to the window to offer a way out.
        m_escape->setEnabled(false);
        connect(m_escape, &QShortcut::activated, this, &FullScreenHost::leave_page);
        connect(&page, &QWebEnginePage::fullScreenRequested, this,
            [this](QWebEngineFullScreenRequest request) { requested(std::move(request)); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The states the window system reports, not those the shell asks for: on the way in, a
        // maximised window passes through a plain one before the window manager makes it full
        // screen, so only a report after the full-screen one means it was left.
        auto* handle = m_window->windowHandle();
        if (m_before && handle && watched == static_cast<QObject*>(handle) && event->type() == QEvent::WindowStateChange
            && event->spontaneous()) {
            if (handle->windowStates() & Qt::WindowFullScreen) {
                m_before->shown = true;
            } else if (m_before->shown) {
                // Left by the window manager (its key, a pager) or the shell's menu, not by the page.
                restore_chrome();
                leave_page();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Before {
        bool maximized = false;
        bool menu_bar = true;
        // The window system has shown the window full screen since.
        bool shown = false;
    };

    void requested(QWebEngineFullScreenRequest request)
    {
        request.accept();
        if (request.toggleOn()) {
            if (!m_before)
                m_before = Before{m_window->isMaximized(), m_window->menuBar()->isVisible()};
            m_window->menuBar()->hide();
            m_escape->setEnabled(true);
            m_window->showFullScreen();
            // Made with the show at the latest.
            if (auto* handle = m_window->windowHandle())
                handle->installEventFilter(this);
            return;
        }
        // Once the window has left on its own, the page's leaving has nothing left to undo.
        if (!m_before)
            return;
        const auto was = *m_before;
        restore_chrome();
        if (was.maximized)
            m_window->showMaximized();
        else
            m_window->showNormal();
    }

    void restore_chrome()
    {
        m_escape->setEnabled(false);
        m_window->menuBar()->setVisible(m_before->menu_bar);
        m_before.reset();
    }

    void leave_page()
    {
        if (m_page)
            m_page->triggerAction(QWebEnginePage::ExitFullScreen);
    }

    QMainWindow* m_window;
    QPointer<QWebEnginePage> m_page;
    QShortcut* m_escape;
    // Set while the page shows an element full screen: how the window was before.
    std::optional<Before> m_before;
};

void deny_location(QWebEnginePage& page)
{
    QWebEngineScript script;
    script.setName(QStringLiteral("quillmere-deny-location"));
    script.setSourceCode(QString::fromLatin1(kDenyLocation));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    page.scripts().insert(script);
}

} // namespace

void answer_permission_requests(QWebEnginePage& page, decltype(WindowHandlers::on_permission_request) handler)
{
    // Off, the engine refuses screen sharing before asking; on, the handler decides as for
    // the other devices.
    page.settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, bool(handler));
    deny_location(page);
    // An unanswered request leaves the page's promise pending for good.
    QObject::connect(&page, &QWebEnginePage::featurePermissionRequested, &page,
        [page = QPointer<QWebEnginePage>(&page), handler](const QUrl& origin, QWebEnginePage::Feature feature) {
            const auto answer = [page, origin, feature](bool granted) {
                if (page)
                    page->setFeaturePermission(origin, feature,
                        granted ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
            };
            const auto known = web_feature(feature);
            if (!known || !handler)
                return answer(false);
            handler(origin, *known, answer);
        });
}

void allow_full_screen(QMainWindow& window, QWebEnginePage& page)
{
    page.settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    new FullScreenHost(window, page);
}

} // namespace quillmere::platform
