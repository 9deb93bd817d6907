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

#include <optional>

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

void allow_clipboard_write(QWebEnginePage& page)
{
    page.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
}

void allow_full_screen(QMainWindow& window, QWebEnginePage& page)
{
    page.settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // The engine leaves it to the window to offer a way out.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    escape->setEnabled(false);
    QObject::connect(escape, &QShortcut::activated, &page, [page = QPointer<QWebEnginePage>(&page)] {
        if (page)
            page->triggerAction(QWebEnginePage::ExitFullScreen);
    });
    struct Before {
        bool maximized = false;
        bool menu_bar = true;
    };
    auto before = std::make_shared<std::optional<Before>>();
    QObject::connect(&page, &QWebEnginePage::fullScreenRequested, &window,
        [window = &window, escape, before](QWebEngineFullScreenRequest request) {
            request.accept();
            if (request.toggleOn()) {
                if (!*before)
                    *before = Before{window->isMaximized(), window->menuBar()->isVisible()};
                window->menuBar()->hide();
                escape->setEnabled(true);
                window->showFullScreen();
                return;
            }
            escape->setEnabled(false);
            if (!*before)
                return;
            const auto was = **before;
            before->reset();
            window->menuBar()->setVisible(was.menu_bar);
            if (was.maximized)
                window->showMaximized();
            else
                window->showNormal();
        });
}

} // namespace quillmere::platform
