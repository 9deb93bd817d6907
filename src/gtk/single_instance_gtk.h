#pragma once
// One running shell per user and identifier, as the Qt build has it: a lock file decides who is
// first; later launches hand their whole command line over a Unix socket beside it and end.

#include "gtk/glib_ptr.h"
#include "ports/runtime.h"

#include <functional>
#include <string>

namespace quillmere::platform {

class GtkSingleInstance {
public:
    // `timings`: how long a launch tries to reach the running instance, and to hear its answer.
    GtkSingleInstance(const std::string& identifier, const Timings& timings);
    ~GtkSingleInstance();
    GtkSingleInstance(const GtkSingleInstance&) = delete;
    GtkSingleInstance& operator=(const GtkSingleInstance&) = delete;

    // True when this process holds the lock. Otherwise hands `launch` to the running instance
    // exactly once (reconnecting only while it has not started listening) and returns false;
    // `delivered` tells whether it acknowledged it. Blocks: it runs before any main loop.
    bool acquire_or_forward(const Launch& launch, bool& delivered);

    // Starts accepting later launches on the thread-default main context.
    bool listen(std::function<void(Launch)> on_launch);

private:
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    Timings m_timings;
    std::string m_lockPath;
    std::string m_socketPath;
    int m_lockFd = -1;
    GOwned<GSocketService> m_service;
    std::function<void(Launch)> m_onLaunch;
};

} // namespace quillmere::platform
