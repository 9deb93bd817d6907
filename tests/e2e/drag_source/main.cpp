// A stand-in for a file manager in the end-to-end tests: a window that drags the files named on
// its command line (as file: URLs, over XDND) when the mouse is pressed in it and moved.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource final : public QWidget {
public:
    explicit DragSource(QList<QUrl> files) : m_files(std::move(files))
    {
        setWindowTitle(QStringLiteral("Drag source"));
        resize(200, 200);
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || m_dragging)
            return;
        m_dragging = true;
        std::fprintf(stderr, "drag started\n");
        auto* data = new QMimeData;
        data->setUrls(m_files);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const auto result = drag->exec(Qt::CopyAction);
        std::fprintf(stderr, "drag ended: %s\n", result == Qt::CopyAction ? "dropped" : "refused");
        m_dragging = false;
    }

private:
    QList<QUrl> m_files;
    bool m_dragging = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QList<QUrl> files;
    for (const auto& path : QApplication::arguments().mid(1))
        files.append(QUrl::fromLocalFile(path));
    DragSource source(files);
    source.move(0, 0);
    source.show();
    return QApplication::exec();
}
