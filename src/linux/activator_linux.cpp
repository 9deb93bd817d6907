// Window activation on Linux. Under Wayland a token received after start (a later launch's, a
// notification server's, a tray host's) goes to the compositor through xdg_activation_v1, which
// Qt 6.4 binds for itself but offers no call for; everywhere else, and without a token, Qt's
// own raise and activateWindow do what the desktop allows.

#include "ports/activation.h"
#include "qt/web_window.h"

#include "ports/log.h"
#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <cstring>

namespace quillmere::platform {
namespace {

// xdg_activation_v1 on Qt's own connection to the compositor (its surfaces are only known
// there), bound on a queue of its own so that binding never dispatches Qt's events.
class XdgActivation {
public:
    XdgActivation() = default;
    XdgActivation(const XdgActivation&) = delete;
    XdgActivation& operator=(const XdgActivation&) = delete;
    ~XdgActivation()
    {
        if (m_activation)
            xdg_activation_v1_destroy(m_activation);
        if (m_queue)
            wl_event_queue_destroy(m_queue);
    }

    // False when the compositor has no xdg_activation_v1 or the window has no surface yet.
    bool activate(QWindow& window, const std::string& token)
    {
        if (!m_bound) {
            m_bound = true;
            bind();
        }
        auto* native = QGuiApplication::platformNativeInterface();
        auto* surface = native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window)) : nullptr;
        if (!m_activation || !surface)
            return false;
        xdg_activation_v1_activate(m_activation, token.c_str(), surface);
        wl_display_flush(m_display);
        return true;
    }

private:
    void bind()
    {
        auto* native = QGuiApplication::platformNativeInterface();
        m_display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        if (!m_display)
            return;
        m_queue = wl_display_create_queue(m_display);
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(m_display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), m_queue);
        auto* registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        static const wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<XdgActivation*>(data);
                if (!self->m_activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
                    self->m_activation = static_cast<xdg_activation_v1*>(
                        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
                }
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip_queue(m_display, m_queue);
        wl_registry_destroy(registry);
        if (!m_activation)
            log::warn(log::target::window, "the compositor offers no xdg_activation_v1: windows come forward only where it lets them");
    }

    bool m_bound = false;
    wl_display* m_display = nullptr;
    wl_event_queue* m_queue = nullptr;
    xdg_activation_v1* m_activation = nullptr;
};

class LinuxActivator final : public Activator {
public:
    [[nodiscard]] DisplayKind display() const override
    {
        const auto platform = QGuiApplication::platformName();
        if (platform == QStringLiteral("wayland"))
            return DisplayKind::Wayland;
        if (platform == QStringLiteral("xcb"))
            return DisplayKind::X11;
        return DisplayKind::Other;
    }

    void activate(Window& window, const std::optional<std::string>& token) override
    {
        // X11 window managers judge a request by its time, which Qt's own request carries.
        if (!token || display() != DisplayKind::Wayland) {
            log::debug(log::target::window, "{}: activating without a token", window.label());
            window.set_focus();
            return;
        }
        auto& web = static_cast<WebWindow&>(window);
        web.focus_when_shown([this, &web, token = *token] {
            const bool sent = m_wayland.activate(*web.windowHandle(), token);
            log::debug(log::target::window, "{}: activation token {}", web.label(),
                sent ? "sent to the compositor" : "not usable here");
            if (!sent)
                web.set_focus();
        });
    }

private:
    XdgActivation m_wayland;
};

} // namespace

std::unique_ptr<Activator> make_activator()
{
    return std::make_unique<LinuxActivator>();
}

} // namespace quillmere::platform
