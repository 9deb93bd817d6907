#include "qt/system_parts.h"

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QCoreApplication>

#include <windows.h>

namespace quillmere::platform {
namespace {

// Windows broadcasts WM_SETTINGCHANGE with SPI_SETSCREENREADER when a screen reader starts or
// stops. Other assistive technology (a magnifier, voice control) announces nothing: its first
// question to the window makes Qt's accessibility active, which counts as it running.
class StatusWatch final : public QObject, public QAbstractNativeEventFilter, public QAccessible::ActivationObserver {
public:
    StatusWatch(QObject& owner, std::function<void(AssistiveTechStatus)> on_status)
        : QObject(&owner), m_onStatus(std::move(on_status))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        QAccessible::installActivationObserver(this);
        m_qtActive = QAccessible::isActive();
        m_status = current();
        m_onStatus(m_status);
    }
    ~StatusWatch() override
    {
        QAccessible::removeActivationObserver(this);
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SETTINGCHANGE && msg->wParam == SPI_SETSCREENREADER)
            tell();
        return false;
    }

    void accessibilityActiveChanged(bool) override
    {
        // The shell's own choice is told to the observers too; only Qt's own state counts.
        if (const bool active = QAccessible::isActive(); active != m_qtActive) {
            m_qtActive = active;
            tell();
        }
    }

private:
    AssistiveTechStatus current() const
    {
        BOOL screen_reader = FALSE;
        SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screen_reader, 0);
        return {screen_reader != FALSE || m_qtActive, screen_reader != FALSE};
    }

    void tell()
    {
        if (const auto status = current(); !(status == m_status)) {
            m_status = status;
            m_onStatus(status);
        }
    }

    std::function<void(AssistiveTechStatus)> m_onStatus;
    AssistiveTechStatus m_status;
    bool m_qtActive = false;
};

} // namespace

void prepare_accessibility()
{
    // The engine follows Qt's accessibility on Windows by itself.
}

void restore_accessibility_environment() { }

bool watch_accessibility_status(QObject& owner, std::function<void(AssistiveTechStatus)> on_status)
{
    new StatusWatch(owner, std::move(on_status));
    return true;
}

} // namespace quillmere::platform
