#pragma once
// Puts a downloaded update in place of the running program and starts it. The only
// code that writes where the program runs from, and only what it has verified.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class Installer {
public:
    virtual ~Installer() = default;
    // Why this copy cannot replace itself (installed by the system's package manager,
    // say); nothing when it can.
    [[nodiscard]] virtual std::optional<std::string> unavailable_reason() = 0;
    // Checks `artifact` against the minisign `signature` with the configured `public_key`
    // and, only when that holds, puts it in place of the running program atomically.
    // The error text on failure; the running program is then untouched.
    virtual std::optional<std::string> install(
        const std::string& artifact, const std::string& public_key, const std::string& signature) = 0;
    // Starts the installed program with this process's arguments and ends this process.
    virtual void restart() = 0;
};

// The desktop's installer; `args` are this process's arguments, program path first.
[[nodiscard]] std::unique_ptr<Installer> make_installer(std::vector<std::string> args);

// Called once the application has shut down: starts the installed program when an
// update asked for a restart. Returns only when there is nothing to restart.
void run_pending_restart();

} // namespace quillmere::platform
