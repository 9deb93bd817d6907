// The engine's floor the shell is measured against: one web view on one URL in a
// window of the shell's size, and nothing else (no profile on disk, no scripts, no bridge).
#include <QApplication>
#include <QMainWindow>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [--hidden]\n", argv[0]);
        return 2;
    }
    // Never shown, as the shell hidden in the tray: the page's timers run as a hidden page's.
    const bool hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
    // As the shell sets it; the engine warns and shares nothing without it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QMainWindow window;
    auto* view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    window.resize(1280, 820);
    view->setUrl(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
    if (!hidden)
        window.show();
    return QApplication::exec();
}
