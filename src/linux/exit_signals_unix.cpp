/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of on_stop from the Qt event loop. The handler
 * writes one byte to a socket pair, and a notifier on the other end reads it and runs the callback
 * as ordinary code. The application object must exist first, as it owns the notifier.
 */
#include "qt/system_parts.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int)
{
    // Only async-signal-safe work here: wake the event loop through the pipe.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[0], &byte, 1);
}

} // namespace

void install_exit_signals(std::function<void()> on_stop)
{
    // Without the pair no handler is installed, and the signals keep their previous effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [on_stop = std::move(on_stop)] {
        char byte;
        // One byte is taken per wake-up, so two signals can run on_stop twice.
        [[maybe_unused]] const auto got = ::read(g_pipe[1], &byte, 1);
        on_stop();
    });
    struct sigaction action { };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace quillmere::platform
