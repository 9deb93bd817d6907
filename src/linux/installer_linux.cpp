/*
 * Gives the shared POSIX installer its Qt parts: work runs on the global thread pool, and quitting
 * ends the event loop with code 0.
 */
#include "qt/system_parts.h"

#include "shared/installer_posix.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace quillmere::platform {

std::unique_ptr<Installer> make_installer(std::string program, std::vector<std::string> restart_args)
{
    return make_posix_installer(std::move(program), std::move(restart_args),
        {.in_background = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
            .on_ui =
                [](std::function<void()> task) {
                    // Queued even from the UI thread, so a task never runs inside its caller.
                    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
                },
            .quit = [] { QCoreApplication::exit(0); }});
}

} // namespace quillmere::platform
