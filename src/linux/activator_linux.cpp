// Window activation on Linux. Under Wayland a token received after start (a later launch's, a
// notification server's, a tray host's) goes to the compositor through xdg_activation_v1, which
// Qt 6.4 binds for itself but offers no call for. On X11 the token is a startup id: its time
// becomes the time of the activation request, the window names it in _NET_STARTUP_ID, and the
// launch is ended with the startup-notification "remove" message. Without a token, Qt's own
// raise and activateWindow do what the desktop allows.

#include "qt/system_parts.h"
#include "qt/web_window.h"

#include "shared/startup_message.h"
#include "ports/log.h"
#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>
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
        auto* surface
            = native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window)) : nullptr;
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
            log::warn(log::target::window,
                "the compositor offers no xdg_activation_v1: windows come forward only where it lets them");
    }

    bool m_bound = false;
    wl_display* m_display = nullptr;
    wl_event_queue* m_queue = nullptr;
    xdg_activation_v1* m_activation = nullptr;
};

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name)
{
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Qt stamps its activation request and the window's _NET_WM_USER_TIME with the time of the
// last input it saw; a window manager that prevents focus stealing weighs that against the
// user's latest input. The launch's time is the user's request.
void use_launch_time(std::uint32_t time)
{
    auto* native = QGuiApplication::platformNativeInterface();
    auto* screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    // The server's clock now, asked of the server (one round trip).
    const auto now = static_cast<std::uint32_t>(
        reinterpret_cast<quintptr>(native->nativeResourceForScreen("gettimestamp", screen)));
    if (!launch_time_usable(time, now)) {
        log::debug(log::target::window, "the launch's time {} is not usable (server time {})", time, now);
        return;
    }
    using SetTime = void (*)(QScreen*, xcb_timestamp_t);
    for (const auto* name : {"setapptime", "setappusertime"})
        // Qt hands every such function out as one generic pointer type.
        if (auto set
            = reinterpret_cast<SetTime>(reinterpret_cast<void*>(native->nativeResourceFunctionForScreen(name))))
            set(screen, time);
}

// A startup-notification message goes to the root window in pieces of 20 bytes, the first
// typed _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, the text ending in a NUL.
void send_startup_message(xcb_connection_t* connection, xcb_window_t root, const std::string& message)
{
    const auto begin = intern(connection, "_NET_STARTUP_INFO_BEGIN");
    const auto more = intern(connection, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    const std::size_t length = message.size() + 1;
    for (std::size_t sent = 0; sent < length; sent += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = root;
        event.type = sent == 0 ? begin : more;
        std::memcpy(event.data.data8, message.c_str() + sent, std::min<std::size_t>(20, length - sent));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
}

void activate_for_launch(WebWindow& web, const std::string& startup_id)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    auto* connection = x11 ? x11->connection() : nullptr;
    auto* handle = web.windowHandle();
    if (!connection || !handle) {
        web.set_focus();
        return;
    }
    if (const auto time = startup_id_time(startup_id))
        use_launch_time(*time);
    const auto window = static_cast<xcb_window_t>(handle->winId());
    const auto property = intern(connection, "_NET_STARTUP_ID");
    const auto utf8 = intern(connection, "UTF8_STRING");
    if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, utf8, 8,
            static_cast<uint32_t>(startup_id.size()), startup_id.data());
    web.set_focus();
    const auto* setup = xcb_get_setup(connection);
    const auto screens = xcb_setup_roots_iterator(setup);
    if (screens.rem > 0)
        send_startup_message(connection, screens.data->root, startup_remove_message(startup_id));
    xcb_flush(connection);
}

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
        if (!token || display() == DisplayKind::Other) {
            log::debug(log::target::window, "{}: activating without a token", window.label());
            window.set_focus();
            return;
        }
        auto& web = static_cast<WebWindow&>(window);
        if (display() == DisplayKind::X11) {
            web.focus_when_shown([&web, startup_id = *token] {
                log::debug(log::target::window, "{}: activating for the launch {}", web.label(), startup_id);
                activate_for_launch(web, startup_id);
            });
            return;
        }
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
