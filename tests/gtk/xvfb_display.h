#pragma once
// A display of the test process's own: Xvfb started once (-displayfd picks a free number), GTK
// opened on it, and the server gone with the process. Never the machine's display.

#include <gtk/gtk.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::test {

namespace detail {
inline std::optional<std::string> start_xvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe for Xvfb";
    const pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        // Its notes on trying display numbers are no test output.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0)
            dup2(null, STDERR_FILENO);
        // Ends with the test process: when its last client goes, and should the process die.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const auto fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-terminate", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return "Xvfb did not start";
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    // No accessibility bus to look for: the tests have no session bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr))
        return "GTK cannot open the Xvfb display";
    return std::nullopt;
}
} // namespace detail

// Nothing when GTK runs on a display of the test's own; else why not (the test skips with it).
inline const std::optional<std::string>& gtk_display_problem()
{
    static const std::optional<std::string> problem = detail::start_xvfb();
    return problem;
}

#define QUILLMERE_REQUIRE_DISPLAY()                                                                                    \
    do {                                                                                                               \
        if (const auto& problem = ::quillmere::test::gtk_display_problem())                                            \
            GTEST_SKIP() << *problem;                                                                                  \
    } while (false)

} // namespace quillmere::test
