// The engine's floor the shell is measured against: one web view on one URL in a
// window of the shell's size, and nothing else (no profile on disk, no scripts, no bridge).
// It prints the moments of its start-up in the shell's log format, for the phase table.
#include <QApplication>
#include <QDateTime>
#include <QMainWindow>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

void mark(const char* phase)
{
    std::fprintf(stderr, "%s DEBUG bare: start-up: %s\n",
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8().constData(), phase);
}

} // namespace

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
    mark("Qt ready");
    (void)QWebEngineProfile::defaultProfile();
    mark("profile ready");
    QMainWindow window;
    auto* view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    window.resize(1280, 820);
    auto* page = view->page();
    QObject::connect(page, &QWebEnginePage::loadStarted, [] { mark("the main window's first load began"); });
    bool answered = false;
    QObject::connect(page, &QWebEnginePage::loadProgress, [&answered](int progress) {
        if (progress > 0 && !std::exchange(answered, true))
            mark("the dashboard answered");
    });
    view->setUrl(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
    mark("main window made");
    if (!hidden)
        window.show();
    return QApplication::exec();
}
