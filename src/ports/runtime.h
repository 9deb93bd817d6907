#pragma once
// The application framework as `run` uses it: it owns the event loop, the single
// instance, the windows and the page command channel, and calls back into the shell.

#include "ports/activation.h"
#include "ports/app.h"
#include "ports/file_owners.h"
#include "ports/network.h"
#include "ports/page_call.h"
#include "ports/proxy_challenge.h"
#include "ports/timings.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// A launch as it reaches the running shell: its arguments (program path included) and the
// tokens its launcher gave it.
struct Launch {
    std::vector<std::string> args;
    ActivationTokens tokens;
    bool operator==(const Launch&) const = default;
};

struct Callbacks {
    // Runs once when the event loop is ready; an error text ends the process.
    std::function<std::optional<std::string>(App&)> setup;
    // A later launch, a clicked notification's link or a tray message's, delivered after set-up.
    std::function<void(App&, const Launch&)> second_instance;
    // A page call with the engine's record of its origin.
    std::function<void(App&, const std::string&, const nlohmann::json&, const CallOrigin&, const Responder&)> page_call;
    std::function<void(App&, Window&, const WindowEvent&)> window_event;
    // Text typed into the reply field of a notification of `conversation` (a route, if any).
    std::function<void(App&, const std::optional<std::string>& conversation, const std::string& text)>
        notification_reply;
    // The desktop's notification service changed, or answered a recheck.
    std::function<void(App&)> notifier_status;
    // A proxy asks the page or the shell's own requests for a login: the one to send now, or
    // nothing (see ProxyLoginHandler).
    std::function<std::optional<ProxyCredentials>(App&, const ProxyChallenge&, ProxyRetry)> proxy_login;
};

// What the framework needs to know of the shell from its configuration.
struct AppIdentity {
    // The desktop entry's id: names the single instance, the folders and the windows' class.
    std::string identifier;
    // The name users see ("Quillmere").
    std::string product;
    std::string version;
    // Labels of the windows whose pages may call the shell.
    std::vector<std::string> calling_windows;
    // The arguments the program is started with again after an update has replaced it.
    std::vector<std::string> restart_args;
    // The proxy and trust that the page and the shell's own requests follow.
    NetworkSettings network;
    // The configuration's intervals, for those the framework waits out (the hand-over).
    Timings timings;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    // Becomes the single instance (or hands `args` to the running one and returns 0),
    // builds the application and runs the event loop until the application exits.
    virtual int run(
        const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args, Callbacks callbacks)
        = 0;
    // Read before `run`: whether the administrator's files can be trusted.
    [[nodiscard]] virtual const FileOwners& file_owners() const = 0;
    // The web engine this build shows pages with and its version, as the log's first line names
    // it: which engine, and how current its security fixes are, is the first question of a report.
    [[nodiscard]] virtual std::string engine() const = 0;
};

// The application framework of this build: each adapter defines it, so that the program's entry
// names none.
[[nodiscard]] std::unique_ptr<Runtime> make_runtime();

} // namespace quillmere::platform
