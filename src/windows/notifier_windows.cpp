#include "qt/system_parts.h"

#include "windows/toast_xml.h"

#include <windows.h>
#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.UI.Notifications.h>

namespace quillmere::platform {
namespace {

using winrt::Windows::UI::Notifications::ToastNotification;
using winrt::Windows::UI::Notifications::ToastNotificationManager;

std::wstring wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Every toast of a conversation carries its tag in this group: Windows replaces a toast of
// the same tag and group in place, and removes them from the action centre by the pair.
const wchar_t* const kConversations = L"conversations";

// Toasts posted under the application identifier. A click makes Windows start the
// program with the toast's launch link, which the single instance hands over. See
// notifications_windows.md for the reply box's activator.
class ToastNotifier final : public Notifier {
public:
    explicit ToastNotifier(std::string identifier) : m_identifier(std::move(identifier)) { }

    void post(const DesktopNotification& notification, PostResult done) override
    {
        try {
            const auto text = notification.reply_label && notification.conversation
                ? reply_toast_document(notification.launch_link, notification.title, notification.body,
                    *notification.reply_label, *notification.conversation)
                : toast_document(notification.launch_link, notification.title, notification.body);
            winrt::Windows::Data::Xml::Dom::XmlDocument document;
            document.LoadXml(wide(text));
            ToastNotification toast(document);
            if (notification.conversation) {
                toast.Tag(wide(toast_tag(*notification.conversation)));
                toast.Group(kConversations);
            }
            ToastNotificationManager::CreateToastNotifier(wide(m_identifier)).Show(toast);
            // Released at once, the toast can be lost before Windows has taken it.
            Sleep(10);
        } catch (const winrt::hresult_error& error) {
            done(Posted{winrt::to_string(error.message()), false});
            return;
        }
        // Windows shows a replacing toast as a new banner.
        done(Posted{});
    }

    void withdraw(const std::optional<std::string>& conversation) override
    {
        try {
            auto history = ToastNotificationManager::History();
            if (conversation)
                history.Remove(wide(toast_tag(*conversation)), kConversations, wide(m_identifier));
            else
                history.Clear(wide(m_identifier));
        } catch (const winrt::hresult_error&) {
            // Nothing of ours left in the action centre.
        }
    }

    // Focus assist holds toasts back by itself; the permission stays unknown here.
    [[nodiscard]] NotifierStatus status() const override { return {}; }
    void recheck() override { }

private:
    std::string m_identifier;
};

} // namespace

std::unique_ptr<Notifier> make_notifier(std::string, std::string identifier, NotifierHandlers)
{
    return std::make_unique<ToastNotifier>(std::move(identifier));
}

} // namespace quillmere::platform
