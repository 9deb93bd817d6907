#pragma once
// One running shell per user and identifier. A lock file decides who is first;
// later launches hand their arguments over a local socket and end.

#include "ports/runtime.h"

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

class SingleInstance {
public:
    // `timings`: how long a launch tries to reach the running instance, and to hear its answer.
    SingleInstance(const std::string& identifier, const Timings& timings);

    // True when this process holds the lock. Otherwise hands `launch` to the running
    // instance exactly once (reconnecting only while it has not started listening)
    // and returns false; `delivered` tells whether it acknowledged it.
    bool acquire_or_forward(const Launch& launch, bool& delivered);

    // Starts accepting later launches; needs the application object.
    bool listen(std::function<void(Launch)> on_launch);

private:
    Timings m_timings;
    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace quillmere::platform
