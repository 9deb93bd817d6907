#include "qt/window_state.h"

#include "ports/log.h"
#include "shared/json_file.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quillmere::platform {

WindowStateFile::WindowStateFile(QString path) : m_path(std::move(path)) { }

Qt::WindowStates WindowStateFile::restore(const QString& label, QWidget& window) const
{
    const auto all = read_json_object(m_path.toStdString());
    const auto it = all.find(label.toStdString());
    if (it == all.end())
        return Qt::WindowNoState;
    const auto& entry = *it;
    // X11 coordinates are 16-bit: anything beyond is a damaged file, not a window.
    const auto size = [&](const char* key) { return integer_field(entry, key, 1, 32767); };
    const auto coordinate = [&](const char* key) { return integer_field(entry, key, -32768, 32767); };
    const auto flag = [&](const char* key) { return bool_field(entry, key).value_or(false); };

    if (const auto w = size("width"), h = size("height"); w && h)
        window.resize(static_cast<int>(*w), static_cast<int>(*h));
    if (const auto x = coordinate("x"), y = coordinate("y"); x && y) {
        // Only a position that is still on a screen; monitors come and go.
        const QRect frame(static_cast<int>(*x), static_cast<int>(*y), window.width(), window.height());
        for (auto* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(frame)) {
                window.move(frame.topLeft());
                break;
            }
        }
    }
    Qt::WindowStates states = Qt::WindowNoState;
    if (flag("maximized"))
        states |= Qt::WindowMaximized;
    if (flag("fullscreen"))
        states |= Qt::WindowFullScreen;
    return states;
}

void WindowStateFile::save(const QString& label, const QWidget& window) const
{
    auto all = read_json_object(m_path.toStdString());
    // The normal geometry, so a maximised window comes back to its old size when restored.
    const auto normal = window.isMaximized() || window.isFullScreen() ? window.normalGeometry() : window.geometry();
    const auto frame = window.isMaximized() || window.isFullScreen() ? normal.topLeft() : window.pos();
    nlohmann::json entry = nlohmann::json::object();
    entry["x"] = frame.x();
    entry["y"] = frame.y();
    entry["width"] = normal.width();
    entry["height"] = normal.height();
    entry["maximized"] = window.isMaximized();
    entry["fullscreen"] = window.isFullScreen();
    all[label.toStdString()] = entry;
    if (auto error = write_json_atomic(m_path.toStdString(), all))
        log::warn(log::target::window, "window state not saved: {}", *error);
}

} // namespace quillmere::platform
