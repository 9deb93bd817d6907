/*
 * Takes calls from a page, checks that the page may make them, decodes their JSON arguments and
 * passes them to the module that does the work. handle_page_call refuses or accepts the origin,
 * serves the start page's own two questions, and leaves the rest to dispatch_command, which finds
 * the handler by name and gives it an Args reader. A handler reads its arguments first, then
 * checks the reader's error before it acts, because a failed read still returns a usable-looking
 * default. Replies go through the responder, which notify may call after the dispatch has
 * returned.
 */
#include "commands.h"

#include "bridge.h"
#include "config.h"
#include "home_check.h"
#include "links.h"
#include "ports/log.h"
#include "text.h"
#include "notification.h"
#include "notification_permission.h"
#include "ports/app.h"
#include "ports/shell_urls.h"
#include "host_os.h"
#include "print.h"
#include "push.h"
#include "start_page.h"
#include "app_state.h"
#include "trace.h"
#include "tray_status.h"
#include "url.h"

#include <limits>
#include <map>

namespace quillmere {
namespace {

using nlohmann::json;

// Reads typed arguments by key; the first failure is kept and ends decoding.
// A JSON null counts as a missing argument.
class Args {
public:
    // The reader keeps a view of the name and a reference to the arguments, so it must not outlive
    // the call it was made for.
    Args(std::string_view command, const json& args) : m_command(command), m_args(args) { }

    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

    // After a failure this returns an empty string, which looks the same as an empty string the
    // page sent; only error() tells them apart.
    std::string required_string(const char* key) { return read_string(key, true).value_or(std::string()); }
    std::optional<std::string> optional_string(const char* key) { return read_string(key, false); }
    std::optional<bool> optional_bool(const char* key)
    {
        const auto* value = find(key, false);
        if (!value)
            return std::nullopt;
        // The comma runs fail first and then returns nullopt. The other typed reads use the same
        // form.
        if (!value->is_boolean())
            return fail(key, describe(*value) + ", expected a boolean"), std::nullopt;
        return value->get<bool>();
    }
    // A failed read gives 0, which is also a valid count, so the handler must look at error()
    // before using it.
    uint32_t required_u32(const char* key) { return read_u32(key, true).value_or(0); }
    std::optional<uint32_t> optional_u32(const char* key) { return read_u32(key, false); }
    json optional_any(const char* key)
    {
        // Takes a value of whatever type and returns a copy, or null when the key is missing; this
        // read itself records no error.
        const auto* value = find(key, false);
        return value ? *value : json(nullptr);
    }

private:
    const json* find(const char* key, bool required)
    {
        // Once an error is kept, later reads find nothing, so their defaults follow without
        // further messages.
        if (m_error)
            return nullptr;
        const json* value = nullptr;
        // Arguments that are not an object hold no keys: optional reads come back empty and a
        // required one fails as missing.
        if (m_args.is_object()) {
            const auto it = m_args.find(key);
            if (it != m_args.end() && !it->is_null())
                value = &*it;
        }
        if (!value && required)
            fail(key, format("command {} missing required key {}", m_command, key));
        return value;
    }

    std::optional<std::string> read_string(const char* key, bool required)
    {
        const auto* value = find(key, required);
        if (!value)
            return std::nullopt;
        if (!value->is_string())
            return fail(key, describe(*value) + ", expected a string"), std::nullopt;
        return value->get<std::string>();
    }

    std::optional<uint32_t> read_u32(const char* key, bool required)
    {
        const auto* value = find(key, required);
        if (!value)
            return std::nullopt;
        // The JSON library stores integers as signed or unsigned, so each kind is compared in its
        // own type. 4294967295 passes; 4294967296 and -1 do not.
        const bool in_range = value->is_number_unsigned()
            ? value->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
            : value->is_number_integer() && value->get<int64_t>() >= 0
                && value->get<int64_t>() <= std::numeric_limits<uint32_t>::max();
        // The range is already checked, so neither the read as int64_t nor the cast can lose
        // anything.
        if (in_range)
            return static_cast<uint32_t>(value->get<int64_t>());
        // An integer of the wrong range is a bad value; anything else is a bad type.
        const auto what
            = value->is_number_integer() ? format("invalid value: integer `{}`", value->dump()) : describe(*value);
        return fail(key, what + ", expected u32"), std::nullopt;
    }

    static std::string describe(const json& value)
    {
        // This test is also true for unsigned integers, so it covers both kinds.
        if (value.is_number_integer())
            return format("invalid type: integer `{}`", value.dump());
        if (value.is_number_float())
            return format("invalid type: floating point `{}`", value.dump());
        if (value.is_string())
            return format("invalid type: string {}", value.dump());
        // Booleans, arrays and objects are named by type only, without their content, which keeps
        // a large argument out of the message.
        return format("invalid type: {}", value.type_name());
    }

    void fail(const char* key, const std::string& reason)
    {
        // The first reason wins, so the order of a handler's reads decides what the page is told.
        // A notify call with true as its title gets "invalid args `title` for command `notify`:
        // invalid type: boolean, expected a string".
        if (!m_error)
            m_error = format("invalid args `{}` for command `{}`: {}", key, m_command, reason);
    }

    std::string_view m_command;
    const json& m_args;
    std::optional<std::string> m_error;
};

// A command answers through the responder, at once or (notify) once the desktop has.
using Handler = void (*)(platform::App&, Args&, const Responder&);

// Ends a handler whose only possible failure is in its arguments: the kept error rejects,
// otherwise the value resolves, null by default. It must come after the last read, or a later
// error would go unreported.
CommandReply decoded(Args& args, nlohmann::ordered_json value = nullptr)
{
    return args.error() ? CommandReply::reject(*args.error()) : CommandReply::resolve(std::move(value));
}

const std::map<std::string_view, Handler, std::less<>>& handlers()
{
    // Built on the first call and kept for the run. The lambdas capture nothing, which is what
    // lets them convert to the plain function pointers of Handler; anything they need must come
    // through their parameters.
    static const std::map<std::string_view, Handler, std::less<>> table{
        {"app_info",
            [](platform::App& app, Args&, const Responder& respond) { respond(CommandReply::resolve(app_info(app))); }},
        {"ipc_check",
            [](platform::App&, Args& args, const Responder& respond) {
                const auto origin = args.required_string("origin");
                if (!args.error())
                    log::info(log::target::commands, "IPC reachable from {}", origin);
                respond(decoded(args));
            }},
        {"window_focused",
            [](platform::App& app, Args&, const Responder& respond) {
                respond(CommandReply::resolve(window_focused(app)));
            }},
        {"notify",
            [](platform::App& app, Args& args, const Responder& respond) {
                NotifyRequest request;
                request.title = args.required_string("title");
                request.body = args.required_string("body");
                request.force = args.optional_bool("force").value_or(false);
                request.sound = args.optional_bool("sound").value_or(false);
                request.url = args.optional_string("url");
                request.reply = args.optional_bool("reply").value_or(false);
                if (args.error()) {
                    respond(CommandReply::reject(*args.error()));
                    return;
                }
                // The callback captures a copy of the responder because the answer can come after
                // this handler has returned. The page's call resolves with whether the
                // notification was shown, so false is a result and not a rejection.
                notify(app, request, [respond](bool shown) { respond(CommandReply::resolve(shown)); });
            }},
        {"dismiss_notifications",
            [](platform::App& app, Args& args, const Responder& respond) {
                const auto url = args.optional_string("url");
                if (args.error()) {
                    respond(CommandReply::reject(*args.error()));
                    return;
                }
                // Closing every notification for a mistyped route would hide unread ones.
                if (url && !is_route(*url)) {
                    respond(
                        CommandReply::reject(format("dismiss_notifications: {} is not a route", json_string(*url))));
                    return;
                }
                // A missing or null url gets past the route check and is passed on as nullopt; a
                // given one arrives here only as a route.
                withdraw_notifications(app, url);
                respond(CommandReply::resolve());
            }},
        {"enable_notifications",
            [](platform::App& app, Args&, const Responder& respond) {
                enable_notifications(app);
                respond(CommandReply::resolve());
            }},
        {"notification_permission",
            [](platform::App& app, Args&, const Responder& respond) {
                respond(CommandReply::resolve(permission_text(notification_permission(app))));
            }},
        {"push_registration",
            [](platform::App& app, Args&, const Responder& respond) {
                respond(CommandReply::resolve(push_registration(app)));
            }},
        {"trace",
            [](platform::App&, Args& args, const Responder& respond) {
                const auto event = args.required_string("event");
                const auto data = args.optional_any("data");
                if (!args.error())
                    (void)trace::page_event(event, data);
                respond(decoded(args));
            }},
        {"set_badge",
            [](platform::App& app, Args& args, const Responder& respond) {
                // The three reads come before the single error check, so a bad waiting value
                // leaves the badge untouched even when count is fine.
                const auto count = args.required_u32("count");
                const auto needs_human = args.optional_u32("needsHuman");
                const auto waiting = args.optional_u32("waiting");
                if (args.error()) {
                    respond(CommandReply::reject(*args.error()));
                    return;
                }
                const auto or_null
                    = [](const std::optional<uint32_t>& value) { return value ? json(*value) : json(nullptr); };
                trace::trace_event(trace::kShell, "badge",
                    {{"count", count}, {"needsHuman", or_null(needs_human)}, {"waiting", or_null(waiting)}});
                // One of the two alone makes no split.
                std::optional<BadgeSplit> split;
                // Count 5 with needsHuman 2 and waiting 3 gives the split {2, 3}; count 5 with
                // needsHuman 2 alone gives just the 5. A value of 0 counts as given.
                if (needs_human && waiting)
                    split = BadgeSplit{*needs_human, *waiting};
                apply_badge(app, {count, split});
                respond(CommandReply::resolve());
            }},
        {"open_external",
            [](platform::App& app, Args& args, const Responder& respond) {
                const auto url = args.required_string("url");
                if (!args.error())
                    open_in_browser(app, url);
                respond(decoded(args));
            }},
        {"print_html",
            [](platform::App& app, Args& args, const Responder& respond) {
                const auto html = args.required_string("html");
                const auto title = args.optional_string("title");
                if (args.error()) {
                    respond(CommandReply::reject(*args.error()));
                    return;
                }
                const auto error = print_html(app, html, title);
                // print_html returns a reason when it fails, and that text becomes the page's
                // rejection.
                respond(error ? CommandReply::reject(*error) : CommandReply::resolve());
            }},
    };
    return table;
}

} // namespace

// These names and the keys of handlers() are two separate lists of the same commands, so a new
// command has to be added to both.
const std::vector<std::string_view>& command_names()
{
    static const std::vector<std::string_view> names{"app_info", "ipc_check", "window_focused", "notify",
        "dismiss_notifications", "enable_notifications", "notification_permission", "push_registration", "trace",
        "set_badge", "open_external", "print_html"};
    return names;
}

bool dispatch_command(platform::App& app, std::string_view name, const json& args, const Responder& respond)
{
    const auto it = handlers().find(name);
    // Nothing has been answered at this point: false leaves the reply to the caller, who must give
    // one.
    if (it == handlers().end())
        return false;
    Args reader(name, args);
    it->second(app, reader, respond);
    // True means the handler has taken over the reply, even if it rejected bad arguments or will
    // answer later, so the caller must not respond again.
    return true;
}

void handle_page_call(
    platform::App& app, std::string_view name, const json& args, const CallOrigin& origin, const Responder& respond)
{
    // The origin is checked before the name is looked at, so a page that may not call gets the
    // same kind of refusal for a real command as for an unknown one.
    if (!is_call_permitted(app.config().capability, origin)) {
        log::debug(log::target::commands, "{} refused for {} in window {}", name, url_text(origin.document_url),
            origin.window_label);
        respond(CommandReply::reject(format(
            "{} not allowed on window \"{}\", URL: {}", name, origin.window_label, url_text(origin.document_url))));
        return;
    }
    // The start page's own questions, not among the dashboard's commands.
    if (name == kCheckDashboardCommand && platform::is_shell_page(origin.document_url)) {
        answer_dashboard_check(app, respond);
        return;
    }
    if (name == kStartPageNoticeCommand && platform::is_shell_page(origin.document_url)) {
        answer_start_page_notice(app, respond);
        return;
    }
    if (!dispatch_command(app, name, args, respond))
        respond(CommandReply::reject(format("command {} not found", name)));
}

nlohmann::ordered_json app_info(platform::App& app)
{
    const auto* state = app.state();
    nlohmann::ordered_json info;
    info["version"] = app.config().version;
    // Without a state the flavour and the address are empty strings, so the page still finds all
    // four keys in the reply.
    info["flavour"] = state ? state->config.flavour : std::string();
    info["appUrl"] = state ? url_text(state->config.app_url) : std::string();
    info["platform"] = os_name();
    return info;
}

bool window_focused(platform::App& app)
{
    const auto* window = app.window("main");
    // A main window that does not exist counts as not focused.
    return window && window->is_focused();
}

} // namespace quillmere
