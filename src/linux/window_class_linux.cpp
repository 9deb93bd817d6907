// On X11 docks and task switchers match a window to its desktop entry by WM_CLASS, which Qt
// makes from the program's and the application's names. The shell's windows carry the entry's
// id there instead, as Qt already makes their Wayland app id from the entry's file name.

#include "qt/system_parts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace quillmere::platform {
namespace {

class WindowClassFilter final : public QObject {
public:
    WindowClassFilter(xcb_connection_t* connection, const QString& entry_id, QObject* parent)
        : QObject(parent), m_connection(connection)
    {
        // Instance and class, each ending in a NUL.
        const auto id = entry_id.toUtf8();
        m_value = id + '\0' + id + '\0';
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Qt writes its own WM_CLASS when it makes the native window, which is before this
        // event and before the window is first mapped, when the window manager reads it.
        if (event->type() != QEvent::PlatformSurface
            || static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() != QPlatformSurfaceEvent::SurfaceCreated)
            return false;
        const auto* window = qobject_cast<QWindow*>(object);
        if (!window || !window->isTopLevel())
            return false;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
            XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<uint32_t>(m_value.size()), m_value.constData());
        return false;
    }

private:
    xcb_connection_t* m_connection;
    QByteArray m_value;
};

} // namespace

void name_windows_after_entry(const QString& entry_id)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    qGuiApp->installEventFilter(new WindowClassFilter(x11->connection(), entry_id, qGuiApp));
}

} // namespace quillmere::platform
