/*
 * Carries a window's size, position and maximised or full-screen state between runs, filed under a
 * label. Restoring resizes first and moves second, then hands the states back for the caller to
 * show the window with. A failed save is logged and goes no further.
 */
#include "qt/window_state.h"

#include "ports/log.h"
#include "shared/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quillmere::platform {

WindowStateFile::WindowStateFile(QString path) : m_path(std::move(path)) { }

Qt::WindowStates WindowStateFile::restore(const QString& label, QWidget& window) const
{
    const auto placement = read_window_placement(m_path.toStdString(), label.toStdString());
    if (!placement)
        return Qt::WindowNoState;
    if (placement->width)
        window.resize(*placement->width, *placement->height);
    if (placement->x) {
        // Only a position that is still on a screen; monitors come and go.
        const QRect frame(*placement->x, *placement->y, window.width(), window.height());
        // The frame has the size just restored: 800 wide at x 1900 still overlaps a screen 1920
        // wide by 20 pixels, so the window moves there. With no overlap its position is left
        // alone.
        for (auto* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(frame)) {
                window.move(frame.topLeft());
                break;
            }
        }
    }
    Qt::WindowStates states = Qt::WindowNoState;
    if (placement->maximized)
        states |= Qt::WindowMaximized;
    if (placement->fullscreen)
        states |= Qt::WindowFullScreen;
    return states;
}

void WindowStateFile::save(const QString& label, const QWidget& window) const
{
    // The normal geometry, so a maximised window comes back to its old size when restored.
    const bool special = window.isMaximized() || window.isFullScreen();
    const auto normal = special ? window.normalGeometry() : window.geometry();
    // For an ordinary window, pos() counts the window's frame as move() does; geometry()'s corner
    // lies inside it.
    const auto frame = special ? normal.topLeft() : window.pos();
    const WindowPlacement placement{
        normal.width(), normal.height(), frame.x(), frame.y(), window.isMaximized(), window.isFullScreen()};
    if (auto error = write_window_placement(m_path.toStdString(), label.toStdString(), placement))
        log::warn(log::target::window, "window state not saved: {}", *error);
}

} // namespace quillmere::platform
