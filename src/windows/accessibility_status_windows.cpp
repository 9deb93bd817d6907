#include "qt/accessibility_status.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace quillmere::platform {
namespace {

AssistiveTechStatus current_status()
{
    BOOL screen_reader = FALSE;
    SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screen_reader, 0);
    return {screen_reader != FALSE, screen_reader != FALSE};
}

// Windows broadcasts WM_SETTINGCHANGE with SPI_SETSCREENREADER when a screen reader starts or stops.
class ScreenReaderFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    ScreenReaderFilter(QObject& owner, std::function<void(AssistiveTechStatus)> on_status)
        : QObject(&owner), m_onStatus(std::move(on_status))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_onStatus(m_status = current_status());
    }
    ~ScreenReaderFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SETTINGCHANGE && msg->wParam == SPI_SETSCREENREADER) {
            if (const auto status = current_status(); !(status == m_status))
                m_onStatus(m_status = status);
        }
        return false;
    }

private:
    std::function<void(AssistiveTechStatus)> m_onStatus;
    AssistiveTechStatus m_status;
};

} // namespace

void prepare_accessibility()
{
    // The engine follows Qt's accessibility on Windows by itself.
}

void restore_accessibility_environment() {}

bool watch_accessibility_status(QObject& owner, std::function<void(AssistiveTechStatus)> on_status)
{
    new ScreenReaderFilter(owner, std::move(on_status));
    return true;
}

} // namespace quillmere::platform
