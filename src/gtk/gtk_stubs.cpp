#include "gtk/gtk_stubs.h"

#include "gtk/glib_tasks.h"
#include "ports/window.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quillmere::platform {
namespace {

constexpr const char* kNoSecrets = "no secret store in this build";
constexpr const char* kNoHttp = "no HTTP client in this build";

} // namespace

void QuietNotifier::post(const DesktopNotification&, PostResult done)
{
    run_later(0, [done = std::move(done)] { done(Posted{"no notification service in this build", false}); });
}

void QuietNotifier::recheck()
{
    run_later(0, [this] {
        if (on_status)
            on_status();
    });
}

DisplayKind PresentActivator::display() const
{
    auto* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
    if (display && GDK_IS_WAYLAND_DISPLAY(display))
        return DisplayKind::Wayland;
#endif
#ifdef GDK_WINDOWING_X11
    if (display && GDK_IS_X11_DISPLAY(display))
        return DisplayKind::X11;
#endif
    return DisplayKind::Other;
}

void PresentActivator::activate(Window& window, const std::optional<std::string>&)
{
    window.set_focus();
}

void AbsentSecretStore::find(const SecretAttributes&, std::function<void(SecretLookup)> done)
{
    run_later(0, [done = std::move(done)] { done(SecretLookup(std::string(kNoSecrets))); });
}

void AbsentSecretStore::store(const std::string&, const SecretAttributes&, const std::string&, SecretDone done)
{
    run_later(0, [done = std::move(done)] { done(std::string(kNoSecrets)); });
}

void AbsentSecretStore::remove(const SecretAttributes&, SecretDone done)
{
    run_later(0, [done = std::move(done)] { done(std::string(kNoSecrets)); });
}

void AbsentHttpClient::send(const HttpRequest&, std::function<void(HttpResult)> done)
{
    run_later(0, [done = std::move(done)] { done(HttpResult(std::string(kNoHttp))); });
}

void AbsentHttpClient::fetch(
    const HttpRequest&, std::uint64_t, std::shared_ptr<HttpSink>, std::function<void(HttpResult)> done)
{
    run_later(0, [done = std::move(done)] { done(HttpResult(std::string(kNoHttp))); });
}

void AbsentProxyLoginDialog::ask(
    const ProxyLoginPrompt&, std::function<void(std::optional<ProxyLoginAnswer>)> on_answer)
{
    run_later(0, [on_answer = std::move(on_answer)] { on_answer(std::nullopt); });
}

} // namespace quillmere::platform
