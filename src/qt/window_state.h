#pragma once
// Remembers each window's size, position, maximised and full-screen state in
// ".window-state.json"; visibility is never remembered.

#include <QString>

class QWidget;

namespace quillmere::platform {

class WindowStateFile {
public:
    explicit WindowStateFile(QString path);

    // Applies the stored geometry of `label` to a window that is not shown yet.
    // Returns the window state (maximised / full screen) to show it with.
    Qt::WindowStates restore(const QString& label, QWidget& window) const;
    void save(const QString& label, const QWidget& window) const;

private:
    QString m_path;
};

} // namespace quillmere::platform
