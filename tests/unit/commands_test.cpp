/*
 * Runs the page's commands against a fake app and compares replies, side effects and log lines.
 * Tests of single commands go through call, which wraps dispatch_command and returns what its
 * callback received; the last test uses handle_page_call, which looks at where a call came from
 * before it dispatches. A table of JSON arguments fixes what is accepted and the exact wording of
 * each rejection. The app's state is made before any command runs.
 */
#include "bridge.h"
#include "commands.h"
#include "fake_app.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::LogCapture;

// Keeps two facts apart: handled says whether the name is a known command, and reply is filled
// only if the callback ran. A known command that never answered would show as handled with an
// empty reply.
struct Outcome {
    bool handled = false;
    std::optional<CommandReply> reply;
};

Outcome call(FakeApp& app, std::string_view name, const json& args)
{
    Outcome out;
    // The callback writes to a local through a reference, so this helper suits only commands that
    // reply before dispatch_command returns.
    out.handled = dispatch_command(app, name, args, [&](CommandReply reply) { out.reply = std::move(reply); });
    return out;
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override { app.make_state(); }
    FakeApp app;
};

TEST_F(Commands, EveryCommandIsKnownAndNothingElse)
{
    // Pins the size of the list, so adding or removing a command has to be matched here, and a new
    // command's required arguments have to be added to minimal_args.
    EXPECT_EQ(command_names().size(), 12u);
    // One object serves nearly all commands, which also shows that keys a command doesn't use are
    // ignored: app_info, for one, receives a title and a count and must still succeed.
    const json minimal_args = {{"origin", "x"}, {"title", "t"}, {"body", "b"}, {"event", "e"}, {"count", 0},
        {"url", "https://example.com"}, {"html", "<p>"}};
    for (const auto name : command_names()) {
        // A web address is no route to dismiss.
        const auto out = call(app, name, name == "dismiss_notifications" ? json::object() : minimal_args);
        EXPECT_TRUE(out.handled) << name;
        // Stops the test here when there is no reply, since the next line dereferences it.
        ASSERT_TRUE(out.reply) << name;
        EXPECT_TRUE(out.reply->ok) << name << ": " << out.reply->error;
    }
    EXPECT_FALSE(call(app, "App_Info", json::object()).handled); // case-sensitive
    EXPECT_FALSE(call(app, "plugin:opener|open_url", json::object()).handled);
}

// One row of the argument table. The arguments are kept as JSON text and parsed in the test, so a
// row shows exactly what a page would send.
struct ArgCase {
    const char* command;
    const char* args;
    const char* error; // nullptr: accepted
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes. It has to sit in the same namespace as ArgCase to be found.
std::ostream& operator<<(std::ostream& out, const ArgCase& c)
{
    return out << c.command << ' ' << c.args;
}

class ArgumentTable : public ::testing::TestWithParam<ArgCase> { };

TEST_P(ArgumentTable, DecodesOrRejectsWithoutRunning)
{
    FakeApp app;
    app.make_state();
    // Capturing starts before the call, so that the checks for absent log lines below cover
    // everything the command could have written.
    LogCapture log;
    const auto& c = GetParam();
    const auto out = call(app, c.command, json::parse(c.args));
    ASSERT_TRUE(out.handled && out.reply);
    if (!c.error) {
        EXPECT_TRUE(out.reply->ok) << c.command << " " << c.args << ": " << out.reply->error;
        return;
    }
    EXPECT_FALSE(out.reply->ok) << c.command << " " << c.args;
    // The whole text is compared, so rewording an error message means changing its row as well.
    EXPECT_EQ(out.reply->error, c.error);
    // The body never ran: no log line of it, nothing opened.
    EXPECT_FALSE(log.contains("IPC reachable"));
    EXPECT_FALSE(log.contains("accepted"));
    EXPECT_TRUE(app.opened.empty());
}

// Counts are unsigned 32-bit: 4294967295 passes and 4294967296 is rejected. A whole number outside
// the range, such as -1, is an invalid value, while 1.5 or "3" is an invalid type. Null counts as
// absent, so it is fine for the optional needsHuman but makes the required count missing. A route
// must begin with a single slash: "inbox/1" fails, and so does "//evil.example/x", which a browser
// would read as another host. app_info takes no arguments and accepts null in place of an object.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentTable,
    ::testing::Values(ArgCase{"set_badge", R"({"count":3,"needsHuman":1,"waiting":2})", nullptr},
        ArgCase{"set_badge", R"({"count":4294967295})", nullptr},
        ArgCase{"set_badge", R"({"count":3,"needsHuman":null})", nullptr},
        ArgCase{"set_badge", R"({})",
            "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
        ArgCase{"set_badge", R"({"count":null})",
            "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
        ArgCase{"set_badge", R"({"count":-1})",
            "invalid args `count` for command `set_badge`: invalid value: integer `-1`, expected u32"},
        ArgCase{"set_badge", R"({"count":1.5})",
            "invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, expected u32"},
        ArgCase{"set_badge", R"({"count":4294967296})",
            "invalid args `count` for command `set_badge`: invalid value: integer `4294967296`, expected u32"},
        ArgCase{"set_badge", R"({"count":"3"})",
            "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected u32"},
        ArgCase{"set_badge", R"({"count":1,"waiting":-2})",
            "invalid args `waiting` for command `set_badge`: invalid value: integer `-2`, expected u32"},
        ArgCase{"notify", R"({"title":"t","body":"b","force":true,"sound":null,"url":"/inbox/1"})", nullptr},
        ArgCase{"notify", R"({"title":5,"body":"b"})",
            "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
        ArgCase{"notify", R"({"title":"t"})",
            "invalid args `body` for command `notify`: command notify missing required key body"},
        ArgCase{"notify", R"({"title":"t","body":"b","force":"yes"})",
            "invalid args `force` for command `notify`: invalid type: string \"yes\", expected a boolean"},
        ArgCase{"notify", R"({"title":"t","body":"b","url":7})",
            "invalid args `url` for command `notify`: invalid type: integer `7`, expected a string"},
        ArgCase{"notify", R"({"title":"t","body":"b","reply":"yes"})",
            "invalid args `reply` for command `notify`: invalid type: string \"yes\", expected a boolean"},
        ArgCase{"dismiss_notifications", R"({"url":"/inbox/1"})", nullptr},
        ArgCase{"dismiss_notifications", R"({"url":null})", nullptr},
        ArgCase{"dismiss_notifications", R"({"url":"inbox/1"})", "dismiss_notifications: \"inbox/1\" is not a route"},
        ArgCase{"dismiss_notifications", R"({"url":"//evil.example/x"})",
            "dismiss_notifications: \"//evil.example/x\" is not a route"},
        ArgCase{"dismiss_notifications", R"({"url":3})",
            "invalid args `url` for command `dismiss_notifications`: invalid type: integer `3`, expected a string"},
        ArgCase{"ipc_check", R"({})",
            "invalid args `origin` for command `ipc_check`: command ipc_check missing required key origin"},
        ArgCase{"ipc_check", R"({"origin":["x"]})",
            "invalid args `origin` for command `ipc_check`: invalid type: array, expected a string"},
        ArgCase{"trace", R"({"event":"ws.open","data":{"ws":1}})", nullptr},
        ArgCase{"trace", R"({"event":"ws.open","data":42})", nullptr},
        ArgCase{"trace", R"({"data":{}})",
            "invalid args `event` for command `trace`: command trace missing required key event"},
        ArgCase{"open_external", R"({"url":42})",
            "invalid args `url` for command `open_external`: invalid type: integer `42`, expected a string"},
        ArgCase{"print_html", R"({"html":"<p>","title":""})", nullptr},
        ArgCase{"print_html", R"({"html":"<p>","title":false})",
            "invalid args `title` for command `print_html`: invalid type: boolean, expected a string"},
        ArgCase{"print_html", R"({"title":"x"})",
            "invalid args `html` for command `print_html`: command print_html missing required key html"},
        ArgCase{"app_info", R"(null)", nullptr}));

TEST_F(Commands, AppInfoKeepsItsKeyOrderAndTrailingSlash)
{
    const auto out = call(app, "app_info", json::object());
    ASSERT_TRUE(out.reply && out.reply->ok);
    // Compares the serialised text because equality of JSON values would not show the order of
    // keys. Sorted keys would put appUrl first, so the reply has to keep the order in which they
    // were inserted.
    EXPECT_EQ(out.reply->value.dump(),
        R"({"version":"1.0.5","flavour":"prod","appUrl":"https://dash.example.com/","platform":"linux"})");
}

TEST_F(Commands, IpcCheckLogsTheOriginAsSent)
{
    LogCapture log;
    const auto out = call(app, "ipc_check", {{"origin", "https://whatever.example"}});
    ASSERT_TRUE(out.reply && out.reply->ok);
    EXPECT_TRUE(out.reply->value.is_null());
    // Level and module path are part of the expected text, so this line also fixes the log format.
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::commands: IPC reachable from https://whatever.example"));
}

TEST_F(Commands, WindowFocusedFollowsTheMainWindow)
{
    EXPECT_EQ(call(app, "window_focused", json::object()).reply->value, false); // no window yet
    platform::WindowOptions options;
    options.label = "main";
    ASSERT_FALSE(app.create_window(options, {}));
    // The fake window's flag is flipped directly between calls. The reply must follow it from
    // false to true and back, so the command has to ask the window each time instead of keeping an
    // earlier answer.
    app.main()->focused = true;
    EXPECT_EQ(call(app, "window_focused", json::object()).reply->value, true);
    app.main()->focused = false;
    EXPECT_EQ(call(app, "window_focused", json::object()).reply->value, false);
}

TEST_F(Commands, OpenExternalResolvesWhateverHappens)
{
    // All three calls get the same successful null reply, so the page can't tell from it whether
    // anything was opened. The list below shows the difference: only the https address was passed
    // on.
    for (const char* url : {"https://example.com/x", "tel:+1", "nonsense"}) {
        const auto out = call(app, "open_external", {{"url", url}});
        ASSERT_TRUE(out.reply);
        EXPECT_TRUE(out.reply->ok && out.reply->value.is_null()) << url;
    }
    EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.com/x"});
}

TEST_F(Commands, PageCallsAreCheckedBeforeDispatch)
{
    LogCapture log;
    std::optional<CommandReply> reply;
    // One responder serves all four calls, each reply replacing the one before it.
    const auto respond = [&](CommandReply r) { reply = std::move(r); };
    // Window label and address are the ones accepted at the end of this test; only the flag
    // differs, so it alone must cause the refusal.
    handle_page_call(
        app, "ipc_check", {{"origin", "x"}}, CallOrigin{"main", false, QUrl("https://dash.example.com/")}, respond);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_FALSE(log.contains("IPC reachable"));

    // The host starts with the dashboard's full name but belongs to evil.net. A comparison by
    // prefix would let it through, so the host has to match as a whole.
    handle_page_call(app, "ipc_check", {{"origin", "x"}},
        CallOrigin{"main", true, QUrl("https://dash.example.com.evil.net/")}, respond);
    EXPECT_FALSE(reply->ok);
    EXPECT_FALSE(log.contains("IPC reachable"));

    // The origin is accepted here, so the call gets as far as the name. An unknown one ends in a
    // failed reply with its own text, where dispatch_command reports it by returning false.
    handle_page_call(app, "nope", json::object(), CallOrigin{"main", true, QUrl("https://dash.example.com/")}, respond);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "command nope not found");

    // The same command and arguments that were refused above now run and log, which proves that
    // the earlier checks for a missing log line looked for the right text.
    handle_page_call(
        app, "ipc_check", {{"origin", "x"}}, CallOrigin{"main", true, QUrl("https://dash.example.com/")}, respond);
    EXPECT_TRUE(reply->ok);
    EXPECT_TRUE(log.contains("IPC reachable from x"));
}

} // namespace
} // namespace quillmere
