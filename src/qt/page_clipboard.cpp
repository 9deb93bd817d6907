#include "qt/page_clipboard.h"

#include "ports/log.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMimeData>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <optional>
#include <utility>

namespace quillmere::platform {
namespace {

constexpr const char* kReportScheme = "quillmere-copy";
// Between a frame's report and its write lies one message to this process; the shell's own copy
// of an image asks the renderer first.
constexpr qint64 kReportMs = 2000;
constexpr const char* kGuardName = "quillmere-clipboard-guard";

// Qt 6.4 has one switch for script's clipboard writes, for all the page's frames alike, and no
// clipboard permission to answer per origin. It stays off, which has the engine hold every frame
// to the user's click or key press; off, Qt also refuses the async Clipboard API outright, and in
// the dashboard's frames this script carries it over the copy command. In frames of other origins
// it answers the usual routes with a refusal, so the clipboard is not touched at all; it shares
// their world (a fresh frame of theirs has the engine's copy command back), so the wall is the
// guard below, which the page cannot reach.
constexpr const char* kClipboardWriters = R"((function (allowed) {
  'use strict';
  if (!self.Document) return;
  var bind = Function.prototype.call.bind(Function.prototype.bind);
  var callOf = function (fn) { return bind(Function.prototype.call, fn); };
  var exec = callOf(Document.prototype.execCommand);
  var listen = callOf(EventTarget.prototype.addEventListener);
  var unlisten = callOf(EventTarget.prototype.removeEventListener);
  var lower = callOf(String.prototype.toLowerCase);
  var text = String, resolve = bind(Promise.resolve, Promise), reject = bind(Promise.reject, Promise);
  var refusal = function (message) { return reject(new DOMException(message, 'NotAllowedError')); };
  var put = function (target, name, value) {
    Object.defineProperty(target, name, {value: value, writable: false, enumerable: true, configurable: false});
  };
  if (allowed.indexOf(self.origin) < 0) {
    put(Document.prototype, 'execCommand', function execCommand(command, showUI, value) {
      // Named once: a name that reads differently the second time cannot slip past.
      var name = lower(text(command));
      return name === 'copy' || name === 'cut' ? false : exec(this, name, showUI, value);
    });
    if (self.Clipboard) {
      put(Clipboard.prototype, 'write', function write() { return refusal('Write permission denied.'); });
      put(Clipboard.prototype, 'writeText', function writeText() { return refusal('Write permission denied.'); });
    }
    return;
  }
  if (!self.Clipboard) return;
  // The copy command with the data set in its copy event; the engine runs it on a gesture only.
  var copy = function (data) {
    var fill = function (event) {
      event.preventDefault();
      event.stopImmediatePropagation();
      for (var i = 0; i < data.length; i++) event.clipboardData.setData(data[i][0], data[i][1]);
    };
    listen(self, 'copy', fill, true);
    try {
      return exec(document, 'copy') ? resolve() : refusal('Write permission denied.');
    } finally {
      unlisten(self, 'copy', fill, true);
    }
  };
  Clipboard.prototype.writeText = function writeText(data) { return copy([['text/plain', text(data)]]); };
  // Text only: the copy event carries no images.
  Clipboard.prototype.write = function write(items) {
    return resolve().then(function () {
      return Promise.all(Array.from(items, function (item) {
        return Promise.all(item.types.map(function (type) {
          if (type !== 'text/plain' && type !== 'text/html')
            throw new DOMException('Type ' + type + ' not supported on write.', 'NotAllowedError');
          return item.getType(type).then(function (blob) { return blob.text(); })
            .then(function (value) { return [type, value]; });
        }));
      }));
    }).then(function (lists) { return copy([].concat.apply([], lists)); });
  };
})(%1);)";

// Every copy or cut the engine runs in a frame is reported by a request the shell stops: the
// engine names the frame's origin with it, which no script can change, and the request is
// synchronous, so the report is in before the write. It runs in a world of its own, out of the
// page's reach; a frame it has not reached yet (a fresh one) reports nothing, and nothing
// reported is nothing allowed.
constexpr const char* kCopyReports = R"((function () {
  'use strict';
  var report = function (event) {
    if (!event.isTrusted) return;
    try {
      var request = new XMLHttpRequest();
      request.open('GET', '%1:' + event.type, false);
      request.send();
    } catch (stopped) {}
  };
  addEventListener('copy', report, true);
  addEventListener('cut', report, true);
})();)";

QString origin_of(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// What the clipboard held, to put back.
using Contents = std::vector<std::pair<QString, QByteArray>>;

Contents contents_of(const QMimeData* data)
{
    Contents contents;
    if (data) {
        for (const auto& format : data->formats())
            contents.emplace_back(format, data->data(format));
    }
    return contents;
}

// Watches the clipboard for what this process writes there and takes off any page write that no
// frame of the dashboard reported (nor the shell asked for), putting back what the shell itself
// last held, or nothing when another program held it.
class ClipboardGuard final : public QWebEngineUrlRequestInterceptor {
public:
    ClipboardGuard(QWebEnginePage& page, const std::vector<std::string>& origins)
        : QWebEngineUrlRequestInterceptor(&page)
    {
        setObjectName(QLatin1String(kGuardName));
        for (const auto& origin : origins)
            m_origins.push_back(QString::fromStdString(origin));
        page.setUrlRequestInterceptor(this);
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ClipboardGuard::changed);
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.requestUrl().scheme() != QLatin1String(kReportScheme))
            return;
        info.block(true);
        const auto origin = origin_of(info.initiator());
        const bool ours = std::find(m_origins.begin(), m_origins.end(), origin) != m_origins.end();
        if (ours)
            m_allowed.start();
        m_other = ours ? QString() : origin;
    }

    void expect_shell_copy() { m_allowed.start(); }

private:
    void changed()
    {
        if (m_restoring)
            return;
        auto* clipboard = QGuiApplication::clipboard();
        if (!clipboard->ownsClipboard()) {
            m_kept.reset();
            return;
        }
        const bool allowed = m_allowed.isValid() && !m_allowed.hasExpired(kReportMs);
        m_allowed.invalidate();
        const auto other = std::exchange(m_other, QString());
        // The shell's own text fields (a dialog's user name) copy through Qt, not the page.
        if (allowed || qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            m_kept = contents_of(clipboard->mimeData());
            return;
        }
        m_restoring = true;
        if (m_kept) {
            auto* data = new QMimeData;
            for (const auto& [format, bytes] : *m_kept)
                data->setData(format, bytes);
            clipboard->setMimeData(data);
        } else {
            clipboard->clear();
        }
        m_restoring = false;
        log::info(log::target::window, "clipboard: a write by {} taken off",
            other.isEmpty() ? std::string("a frame outside the dashboard") : other.toStdString());
    }

    std::vector<QString> m_origins;
    // Since a frame of the dashboard reported a copy, or the shell asked for one.
    QElapsedTimer m_allowed;
    // The origin of the last report from another site's frame, for the log.
    QString m_other;
    // What the shell last let onto the clipboard, while it is still there.
    std::optional<Contents> m_kept;
    bool m_restoring = false;
};

void insert_script(QWebEnginePage& page, const QString& name, const QString& source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(true);
    page.scripts().insert(script);
}

} // namespace

void register_clipboard_scheme()
{
    QWebEngineUrlScheme scheme(kReportScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Reachable from every page: https ones (secure), those whose policy allows no such request.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled
        | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void allow_clipboard_write(QWebEnginePage& page, const std::vector<std::string>& origins)
{
    page.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    QJsonArray allowed;
    for (const auto& origin : origins)
        allowed.append(QString::fromStdString(origin));
    insert_script(page, QStringLiteral("quillmere-clipboard-writers"),
        QString::fromLatin1(kClipboardWriters)
            .arg(QString::fromUtf8(QJsonDocument(allowed).toJson(QJsonDocument::Compact))),
        QWebEngineScript::MainWorld);
    insert_script(page, QStringLiteral("quillmere-copy-reports"),
        QString::fromLatin1(kCopyReports).arg(QLatin1String(kReportScheme)), QWebEngineScript::ApplicationWorld);
    new ClipboardGuard(page, origins);
}

void expect_shell_copy(QWebEnginePage& page)
{
    auto* guard
        = page.findChild<QWebEngineUrlRequestInterceptor*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly);
    if (guard)
        static_cast<ClipboardGuard*>(guard)->expect_shell_copy();
}

} // namespace quillmere::platform
