/*
 * Takes the process from its command line to a running event loop. run parses the configuration,
 * settles policy and network, fills in the callbacks and hands everything to the runtime, which
 * calls back into setup with the app. setup builds the shell step by step and stops at the first
 * fatal error. Its arguments and those of later launches go through the same handle_arguments, but
 * only a later launch then decides by is_command_launch whether to show the window.
 */
#include "startup.h"

#include "accessibility.h"
#include "bridge.h"
#include "commands.h"
#include "config.h"
#include "page_context_menu.h"
#include "install.h"
#include "links.h"
#include "notification.h"
#include "notification_reply.h"
#include "notification_permission.h"
#include "page_watch.h"
#include "host_os.h"
#include "proxy_login.h"
#include "push.h"
#include "log_sink.h"
#include "menu_bar.h"
#include "ports/app.h"
#include "ports/runtime.h"
#include "spelling.h"
#include "app_state.h"
#include "text.h"
#include "trace.h"
#include "tray_status.h"
#include "updater.h"
#include "url.h"
#include "wake_up.h"
#include "main_window.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quillmere {

int run(const std::vector<std::string>& args, platform::Runtime& runtime, std::string_view embedded_config,
    std::string config_file_name)
{
    log::init();
    // Looked up here because handle_arguments has no branch for it; the result travels through the
    // setup callback to create_main_window.
    const bool start_hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();

    // A configuration that does not parse ends the process with exit code 1 before the runtime is
    // started, so the message goes to stderr.
    auto parsed = parse_app_config(embedded_config, std::move(config_file_name));
    if (auto* error = std::get_if<ConfigError>(&parsed)) {
        std::fprintf(stderr, "error while building the Quillmere app: %s\n", error->message.c_str());
        return 1;
    }
    // A reference into `parsed`, which therefore has to stay alive and unchanged until runtime.run
    // returns.
    const auto& config = std::get<AppConfig>(parsed);
    log::info(log::target::lib, "{} {} on {}", config.product(), config.version, runtime.engine());

    // Loaded before the network is decided, because decide_network takes it; setup later gets the
    // same policy for the updates.
    const auto policy = load_admin_policy(config.identifier, process_environment, runtime.file_owners());
    auto network = decide_network(policy, process_environment);
    // Has to be logged before the identity is built below, which moves `network` away.
    log::info(log::target::network, "{}", describe_network(network));

    platform::Callbacks callbacks;
    // `args` and `policy` are captured by reference and `policy` is a local of run, so this
    // callback must not be called after run has returned.
    callbacks.setup
        = [&args, start_hidden, &policy](platform::App& app) { return setup(app, args, start_hidden, policy); };
    callbacks.second_instance
        = [](platform::App& app, const platform::Launch& launch) { handle_second_instance(app, launch); };
    callbacks.page_call
        = [](platform::App& app, const std::string& name, const nlohmann::json& call_args, const CallOrigin& origin,
              const Responder& respond) { handle_page_call(app, name, call_args, origin, respond); };
    callbacks.window_event = [](platform::App& app, platform::Window& window, const platform::WindowEvent& event) {
        handle_window_event(app, window, event);
    };
    callbacks.notification_reply
        = [](platform::App& app, const std::optional<std::string>& conversation, const std::string& text) {
              receive_notification_reply(app, {conversation, text});
          };
    callbacks.notifier_status = [](platform::App& app) { on_notifier_status(app); };
    // The ProxyLogins object is made once, with the callback, and shared by its copies, so every
    // challenge is answered by the same object and what it keeps carries over to the next.
    callbacks.proxy_login
        = [logins = std::make_shared<ProxyLogins>()](platform::App& app, const platform::ProxyChallenge& challenge,
              platform::ProxyRetry retry) { return logins->answer(app, challenge, std::move(retry)); };
    const platform::AppIdentity identity{config.identifier, config.product(), config.version, config.capability.windows,
        restart_arguments(args), std::move(network), config.timings};
    return runtime.run(config, identity, args, std::move(callbacks));
}

// The order of the steps matters. A returned message means the steps after the failing one never
// ran: if the tray cannot be built, no argument is handled and neither the update loop nor push
// starts. nullopt means success.
std::optional<std::string> setup(
    platform::App& app, const std::vector<std::string>& args, bool start_hidden, const AdminPolicy& policy)
{
    auto flavour = load_shell_config(app.config());
    if (auto* error = std::get_if<ConfigError>(&flavour))
        return error->message;
    // A reference into `flavour`, emptied when the state takes it over further down.
    auto& config = std::get<Flavour>(flavour);

    log::info(log::target::lib, "{} {} → {}", app.config().product(), app.config().version, url_text(config.app_url));

    // Only the first process traces: a later launch's "--notify-trace=" never gets here.
    trace::process_sink().open_once(args);
    trace::trace_event(trace::kShell, "start",
        {{"version", app.config().version}, {"flavour", config.flavour},
            {"appUrl", strip_trailing_slashes(url_text(config.app_url))}, {"identifier", app.config().identifier},
            {"debug", kDebugBuild}, {"pid", QCoreApplication::applicationPid()}});
    announce_install(app, config);

    // Moves `config` away, so nothing below may read it; the trace event and announce_install need
    // its values and have to stay above. From here on its contents belong to the AppState.
    app.manage_state(std::make_unique<AppState>(std::move(config)));
    // Comes before the arguments and the update loop, so that both a "--check-for-updates" and the
    // regular checks find updates already turned off.
    if (!policy.updates)
        turn_off_updates(app, policy.file);
    restore_notification_replies(app);

    // Before the first window, whose page is read from its first load when a screen reader runs.
    start_accessibility(app, args);
    // Before the first window, so that none ever shows the engine's own menu.
    app.set_context_menu([&app](const platform::ContextInfo& info) { return handle_context_menu(app, info); });
    // Only registers a callback; the languages are read and applied when the first edit comes.
    start_spelling_at_first_edit(app);

    // A window that cannot be made is fatal, so the menu and tray steps below can count on it.
    if (auto error = create_main_window(app, start_hidden))
        return "failed to create the main window: " + *error;
    log::debug(log::target::lib, "start-up: main window made");
    if (auto error = build_app_menu(app))
        return "failed to build the application menu: " + *error;
    if (auto error = build_tray(app))
        return "failed to build the tray icon: " + *error;
    // The notifier starts learning whether notifications can reach the user.
    (void)app.notifier();

    // Deep links reach the shell as arguments on this desktop, so the argument rules
    // below are their only source: each link is handled once.
    handle_arguments(app, args);
    update_loop(app);
    start_push(app);
    start_page_watch(app);
    watch_wake_ups(app);
    log::debug(log::target::lib, "start-up: set-up done");
    return std::nullopt;
}

// Starts at 1 to skip the program path, so an empty list does nothing. Each argument takes the
// first branch that fits, and one that fits none, such as "--hidden", is passed over without a
// message. Several switches in one launch are applied in their order.
void handle_arguments(platform::App& app, const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view argument = args[i];
        // The prefix is cut off by its own length: "--test-window=abc" hands on "abc", and nothing
        // after the sign hands on an empty value.
        if (starts_with(argument, "--test-window=")) {
            apply_test_window(app, argument.substr(std::string_view("--test-window=").size()));
        } else if (starts_with(argument, "--test-badge=")) {
            apply_test_badge(app, argument.substr(std::string_view("--test-badge=").size()));
        } else if (starts_with(argument, "--test-push-token=")) {
            write_push_snapshot(app, std::string(argument.substr(std::string_view("--test-push-token=").size())));
        } else if (argument == "--test-notification") {
            // Gets the whole list rather than this one switch; "--sound-name=", "--open=" and
            // "--test-click=" have no branch of their own here.
            start_test_notification(app, args);
        } else if (argument == "--check-for-updates") {
            check_for_updates(app, true);
        } else if (is_deep_link_argument(argument)) {
            handle_deep_link(app, argument);
        }
    }
}

// One command among the arguments is enough, even beside a deep link. A deep link alone is no
// command, so its launch also brings the window forward. A new switch that should leave the window
// alone needs an entry here besides its branch in handle_arguments.
bool is_command_launch(const std::vector<std::string>& args)
{
    static constexpr std::string_view kCommandPrefixes[]
        = {"--test-window=", "--test-badge=", "--sound-name=", "--open=", "--test-click=", "--test-push-token="};
    // Skips the program path, but adds 0 for an empty list, where begin() + 1 would lie past the
    // end.
    return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(), [](const std::string& argument) {
        return argument == "--test-notification" || argument == "--check-for-updates"
            || std::any_of(std::begin(kCommandPrefixes), std::end(kCommandPrefixes),
                [&](std::string_view prefix) { return starts_with(argument, prefix); });
    });
}

void handle_second_instance(platform::App& app, const platform::Launch& launch)
{
    // The arguments are applied for commands and ordinary launches alike, and before the window is
    // shown, so a link is already handled when the window comes forward.
    handle_arguments(app, launch.args);
    // A command leaves the window where it is, so its token is not spent.
    if (!is_command_launch(launch.args))
        show_main(app, launch.tokens);
}

} // namespace quillmere
