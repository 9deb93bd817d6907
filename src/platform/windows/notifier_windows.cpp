#include "platform/notifier.h"

#include "notification.h"

#include <windows.h>
#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.UI.Notifications.h>

namespace quillmere::platform {
namespace {

std::wstring wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Toasts posted under the application identifier. A click makes Windows start the
// program with the toast's launch link, which the single instance hands over.
class ToastNotifier final : public Notifier {
public:
    explicit ToastNotifier(std::string identifier) : m_identifier(std::move(identifier)) {}

    void post(const DesktopNotification& notification, PostResult done) override
    {
        try {
            winrt::Windows::Data::Xml::Dom::XmlDocument document;
            document.LoadXml(wide(toast_document(notification.launch_link, notification.title, notification.body)));
            winrt::Windows::UI::Notifications::ToastNotification toast(document);
            auto notifier =
                winrt::Windows::UI::Notifications::ToastNotificationManager::CreateToastNotifier(wide(m_identifier));
            notifier.Show(toast);
            // Released at once, the toast can be lost before Windows has taken it.
            Sleep(10);
        } catch (const winrt::hresult_error& error) {
            done(winrt::to_string(error.message()));
            return;
        }
        done(std::nullopt);
    }

    // Focus assist holds toasts back by itself.
    [[nodiscard]] bool do_not_disturb() override { return false; }

private:
    std::string m_identifier;
};

} // namespace

std::unique_ptr<Notifier> make_notifier(std::string, std::string identifier, LinkHandler)
{
    return std::make_unique<ToastNotifier>(std::move(identifier));
}

} // namespace quillmere::platform
