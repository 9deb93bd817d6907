/*
 * Follows a launch from its arguments to the window. The tables cover is_command_launch and the
 * one-line JSON message with which a second launch hands its arguments and activation tokens to
 * the running instance, encoded by encode_launch and read by decode_launch. The Startup fixture
 * then runs setup on a FakeApp and passes further arguments through handle_arguments and
 * handle_second_instance. A link waits as a pending script until the dashboard's document has
 * loaded, and runs directly after that.
 */
#include "fake_app.h"
#include "module_state.h"
#include "links.h"
#include "shared/launch_message.h"
#include "startup.h"
#include "app_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;

struct LaunchCase {
    std::vector<std::string> args;
    bool command;
};

// GoogleTest prints a failing parameter with this operator, which it finds because it sits in the
// same namespace as the type.
std::ostream& operator<<(std::ostream& out, const LaunchCase& c)
{
    for (const auto& arg : c.args)
        out << arg << ' ';
    return out;
}

class CommandLaunchTable : public ::testing::TestWithParam<LaunchCase> { };

TEST_P(CommandLaunchTable, MarksTestSwitchesOnly)
{
    EXPECT_EQ(is_command_launch(GetParam().args), GetParam().command);
}

// Whether a value follows matters: --test-notification counts only bare, with "=1" it does not. A
// link beside a test switch does not change the result, while --hidden and --notify-trace alone
// make no command launch. The first entry is skipped as the program path, so a switch in that
// place has no effect.
INSTANTIATE_TEST_SUITE_P(Table, CommandLaunchTable,
    ::testing::Values(LaunchCase{{"quillmere-desktop"}, false}, LaunchCase{{"quillmere-desktop", "--hidden"}, false},
        LaunchCase{{"quillmere-desktop", "--notify-trace=/tmp/t"}, false},
        LaunchCase{{"quillmere-desktop", "quillmere://inbox/42"}, false},
        LaunchCase{{"quillmere-desktop", "--test-notification"}, true},
        LaunchCase{{"quillmere-desktop", "--test-notification=1"}, false},
        LaunchCase{{"quillmere-desktop", "--test-window=front"}, true},
        LaunchCase{{"quillmere-desktop", "--test-badge=3"}, true},
        LaunchCase{{"quillmere-desktop", "--sound-name=x"}, true}, LaunchCase{{"quillmere-desktop", "--open=/x"}, true},
        LaunchCase{{"quillmere-desktop", "quillmere://inbox/1", "--test-click=1"}, true},
        LaunchCase{{"quillmere-desktop", "--test-push-token=/tmp/p"}, true},
        LaunchCase{{"--test-window=front"}, false})); // the program path is never an argument

// `tokens` has a default, so rows without tokens can leave it out.
struct HandoverCase {
    const char* name;
    std::string line;
    std::vector<std::string> args;
    platform::ActivationTokens tokens = {};
};

std::ostream& operator<<(std::ostream& out, const HandoverCase& c)
{
    return out << c.name;
}

class HandoverTable : public ::testing::TestWithParam<HandoverCase> { };

// What the running instance makes of a message on its socket.
TEST_P(HandoverTable, DecodesTheLine)
{
    // Decoding reports no error: a line it cannot use yields empty arguments and no tokens.
    const auto launch = decode_launch(GetParam().line);
    EXPECT_EQ(launch.args, GetParam().args);
    EXPECT_EQ(launch.tokens, GetParam().tokens);
}

const std::optional<std::string> kNoToken;

// Strings at the top level are arguments, and objects at the top level carry tokens, wherever they
// stand. Numbers, nulls and nested arrays are skipped along with anything inside them. An empty or
// non-text token counts as none, and a later token replaces an earlier one. Text after the first
// JSON value, as in ["q"]["r"], spoils the whole line. The lambda turns each name into part of the
// test's name, so names must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Table, HandoverTable,
    ::testing::Values(HandoverCase{"Plain", "[\"q\",\"--test-badge=3\"]\n", {"q", "--test-badge=3"}},
        HandoverCase{"WithoutLineEnd", "[\"q\"]", {"q"}},
        HandoverCase{"OtherEntriesSkipped", "[\"q\",1,null,[\"x\"],\"quillmere://open\"]\n", {"q", "quillmere://open"}},
        HandoverCase{"NotAnArray", "{\"args\":[\"q\"],\"activationToken\":\"T\"}\n", {}},
        HandoverCase{"NotJson", "q --hidden\n", {}}, HandoverCase{"Empty", "", {}},
        HandoverCase{"TwoValues", "[\"q\"][\"r\"]\n", {}},
        HandoverCase{"Tokens", "[\"q\",\"quillmere://inbox/5\",{\"activationToken\":\"T\",\"startupId\":\"S\"}]\n",
            {"q", "quillmere://inbox/5"}, {"T", "S"}},
        HandoverCase{"TokensBeforeArguments", "[{\"activationToken\":\"T\"},\"q\"]", {"q"}, {"T", kNoToken}},
        HandoverCase{"StartupIdOnly", "[\"q\",{\"startupId\":\"S\"}]", {"q"}, {kNoToken, "S"}},
        HandoverCase{
            "EmptyTokenIsNone", "[\"q\",{\"activationToken\":\"\",\"startupId\":\"S\"}]", {"q"}, {kNoToken, "S"}},
        HandoverCase{"TokenNotText", "[\"q\",{\"activationToken\":5,\"startupId\":[\"S\"]}]", {"q"}},
        HandoverCase{
            "LastTokenWins", "[\"q\",{\"activationToken\":\"A\"},{\"activationToken\":\"B\"}]", {"q"}, {"B", kNoToken}},
        HandoverCase{
            "UnknownKeysPassedOver", "[\"q\",{\"later\":{\"x\":1},\"activationToken\":\"T\"}]", {"q"}, {"T", kNoToken}},
        HandoverCase{"TokensOfANestedArrayIgnored", "[\"q\",[{\"activationToken\":\"T\"}]]", {"q"}}),
    [](const auto& info) { return std::string(info.param.name); });

// How a shell from before tokens reads the line: the array's strings, nothing else.
std::vector<std::string> read_as_array_only(const std::string& line)
{
    // parse throws on a malformed line, which would fail the calling test.
    std::vector<std::string> args;
    for (const auto& entry : nlohmann::json::parse(line))
        if (entry.is_string())
            args.push_back(entry.get<std::string>());
    return args;
}

TEST(Handover, EveryArgumentArrivesWholeOnOneLine)
{
    // Newline, quote, empty string, non-ASCII text and an embedded NUL are what a careless
    // encoding would split, cut or lose. The last one is given a length because a string built
    // from the literal alone would end at the first NUL.
    const std::vector<std::string> args{"quillmere-desktop", "--test-badge=1\n--hidden", "quillmere://inbox/a\"b", "",
        "\u00e9\u2026", std::string("nul\0inside", 11)};
    for (const auto& tokens : {platform::ActivationTokens{}, platform::ActivationTokens{"tok\nen", "id\"1"}}) {
        const auto message = encode_launch({args, tokens});
        // The first newline found is the last byte, so newlines inside arguments and tokens were
        // escaped and the message stays one line.
        EXPECT_EQ(message.find('\n'), message.size() - 1);
        EXPECT_EQ(decode_launch(message), (platform::Launch{args, tokens}));
        // A running shell from before tokens still gets every argument, and nothing more.
        EXPECT_EQ(read_as_array_only(message), args);
    }
}

TEST(Handover, WithoutTokensTheMessageIsTheArrayAlone)
{
    // Without tokens no object is written at all, and a missing token leaves out its key instead
    // of writing null.
    EXPECT_EQ(encode_launch({{"q", "quillmere://inbox/5"}, {}}), "[\"q\",\"quillmere://inbox/5\"]\n");
    EXPECT_EQ(encode_launch({{"q"}, {kNoToken, "S"}}), "[\"q\",{\"startupId\":\"S\"}]\n");
}

TEST(Handover, TheLaunchersTokensComeFromTheEnvironment)
{
    struct Case {
        const char* token;
        const char* startup_id;
        platform::ActivationTokens tokens;
    };
    // nullptr leaves the variable unset, "" sets it to nothing; both must read as no token.
    const Case cases[] = {
        {nullptr, nullptr, {}},
        {"", "", {}}, // set but empty: none
        {"wl-1", nullptr, {"wl-1", std::nullopt}},
        {nullptr, "x11_TIME42", {std::nullopt, "x11_TIME42"}},
    };
    // The environment belongs to the whole process, so both variables are set or removed for each
    // row and removed again after the loop. The checks use EXPECT, so a mismatch does not skip
    // that cleanup.
    const auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    for (const auto& c : cases) {
        set("XDG_ACTIVATION_TOKEN", c.token);
        set("DESKTOP_STARTUP_ID", c.startup_id);
        EXPECT_EQ(launch_tokens(), c.tokens) << (c.token ? c.token : "-") << " " << (c.startup_id ? c.startup_id : "-");
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST(Handover, BytesThatAreNotUtf8ArriveReplaced)
{
    // JSON text must be UTF-8, so each invalid byte is replaced by U+FFFD: one for the end of
    // "caf\xe9", two for "\xff\xfe". The valid characters around them survive, and tokens are
    // treated the same way.
    const auto decoded = decode_launch(encode_launch({{"q", "caf\xe9", "\xff\xfe/x"}, {"t\xff", std::nullopt}}));
    EXPECT_EQ(decoded.args, (std::vector<std::string>{"q", "caf\ufffd", "\ufffd\ufffd/x"}));
    EXPECT_EQ(decoded.tokens.token, "t\ufffd");
}

// `dir` is declared before `app` because members are built in that order and the app takes its
// path. No state is made here, as that is the work of setup itself.
class Startup : public ::testing::Test {
protected:
    Startup() : app(FakeApp::example_config(), dir.path()) { }
    testing::TempDir dir;
    FakeApp app;
};

TEST_F(Startup, SetupOrderAndStartLine)
{
    LogCapture log("info");
    testing::TraceTail tail;
    // setup returns an error text or nothing, so a false result is success.
    ASSERT_FALSE(setup(app, {"quillmere-desktop", "quillmere://inbox/42"}, false));
    ASSERT_TRUE(app.state());
    EXPECT_EQ(app.calls.front(), "create_window(main)");
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib: Quillmere 1.0.5 → https://dash.example.com/"));
    // The link of this start is handled once.
    EXPECT_EQ(log.count("deep link quillmere://inbox/42 → /inbox/42"), 1u);
    EXPECT_TRUE(app.main()->scripts.empty()); // the start page opens the dashboard itself
    // The start page gets no script; the link waits here, wrapped so that it acts on the dashboard
    // only.
    EXPECT_EQ(state_of<LinkState>(app)->pending_script.get(),
        dashboard_only_script(NavigationPolicy::from(app.state()->config), waiting_navigation_script("/inbox/42")));
    // The trace opens with "start" and says once that push is unavailable.
    const auto lines = tail.lines();
    // The line must exist before front() is used on it.
    ASSERT_FALSE(lines.empty());
    auto start = nlohmann::json::parse(lines.front());
    EXPECT_GT(start["pid"].get<long long>(), 0);
    EXPECT_GT(start["t"].get<long long>(), 0);
    EXPECT_TRUE(start["debug"].is_boolean());
    // These three differ between runs or builds. They are checked by type and range above and then
    // removed, so that the rest can be compared as a whole; the dump lists its keys in
    // alphabetical order.
    for (const char* varying : {"pid", "t", "debug"})
        start.erase(varying);
    EXPECT_EQ(start.dump(),
        R"({"appUrl":"https://dash.example.com","ev":"start","flavour":"prod",)"
        R"("identifier":"com.orvane.quillmere.desktop","src":"shell","version":"1.0.5"})");
    // Exactly one push event, and it is the last line of the trace.
    EXPECT_EQ(tail.events("push"), (std::vector<nlohmann::json>{nlohmann::json::parse(lines.back())}));
    EXPECT_EQ(tail.events("push").front()["state"], "unavailable");
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::push: push: not available in this build (signed without the "
                             "push entitlement, or not an app bundle)"));
}

TEST_F(Startup, StartLineIsFilteredLikeEveryOther)
{
    LogCapture log("warn");
    ASSERT_FALSE(setup(app, {"quillmere-desktop"}, false));
    EXPECT_FALSE(log.contains("Quillmere 1.0.5"));
}

TEST_F(Startup, HiddenStartAndFailures)
{
    ASSERT_FALSE(setup(app, {"quillmere-desktop", "--hidden"}, true));
    EXPECT_FALSE(app.main()->visible);

    // Parsing itself succeeds without appUrl, as std::get would throw otherwise. The error comes
    // from setup, names the file and arrives before any window is created.
    FakeApp broken(std::get<AppConfig>(parse_app_config(
                       R"({"version":"1.0.5","identifier":"x","plugins":{"quillmere":{"flavour":"prod"}}})", "q.json")),
        dir.path());
    EXPECT_EQ(setup(broken, {"quillmere-desktop"}, false),
        std::optional<std::string>("q.json: plugins.quillmere is invalid: missing field `appUrl`"));
    EXPECT_TRUE(broken.calls.empty());

    // Here the window fails. The single recorded call shows that setup stopped there and did
    // nothing further with the link.
    FakeApp no_window(FakeApp::example_config(), dir.path());
    no_window.create_error = "no display";
    EXPECT_EQ(setup(no_window, {"quillmere-desktop", "quillmere://inbox/1"}, false),
        std::optional<std::string>("failed to create the main window: no display"));
    EXPECT_EQ(no_window.calls, std::vector<std::string>{"create_window(main)"});
}

TEST_F(Startup, ArgumentRules)
{
    ASSERT_FALSE(setup(app, {"quillmere-desktop", "--hidden"}, true));
    // The dashboard's document has come.
    app.main()->handlers.on_load_committed(QUrl("https://dash.example.com/"));
    LogCapture log;
    // Only the two quillmere links lead to scripts, hence the count of 2; the web address and the
    // plain words are passed over and nothing is opened outside. INBOX is lowercased on its way to
    // the path, and the quillmere-beta scheme is accepted as well. An unknown --test-window state
    // is logged and does not stop the arguments after it.
    handle_arguments(app,
        {"quillmere-desktop", "--test-window=front", "--test-window=sideways", "--hidden", "--notify-trace=/tmp/x",
            "https://dash.example.com/", "quillmere://INBOX/7", "quillmere-beta://support", "plain words"});
    EXPECT_TRUE(app.main()->visible);
    EXPECT_TRUE(log.contains("--test-window: unknown state sideways"));
    EXPECT_TRUE(log.contains("deep link quillmere://INBOX/7 → /inbox/7"));
    EXPECT_TRUE(log.contains("deep link quillmere-beta://support → /support"));
    EXPECT_EQ(app.main()->scripts.size(), 2u);
    EXPECT_TRUE(app.opened.empty());
}

TEST_F(Startup, SecondLaunches)
{
    ASSERT_FALSE(setup(app, {"quillmere-desktop", "--hidden"}, true));
    // The dashboard's document has come.
    app.main()->handlers.on_load_committed(QUrl("https://dash.example.com/"));
    LogCapture log;

    // A command launch leaves the hidden window alone.
    handle_second_instance(app, {{"quillmere-desktop", "--test-badge=3"}, {}});
    EXPECT_FALSE(app.main()->visible);
    // A link is still followed in a command launch, and only once.
    handle_second_instance(app, {{"quillmere-desktop", "quillmere://inbox/1", "--test-click=1"}, {}});
    EXPECT_EQ(log.count("deep link quillmere://inbox/1 → /inbox/1"), 1u);

    // Hidden again, so that the next check shows this launch's effect alone: a second launch
    // without test switches brings the window up even when it carries --hidden.
    app.main()->visible = false;
    handle_second_instance(app, {{"quillmere-desktop", "--hidden"}, {}});
    EXPECT_TRUE(app.main()->visible);

    // One link, one navigation, one log line.
    app.main()->scripts.clear();
    // The list of scripts was cleared just before, so the count belongs to this launch. Unlike the
    // first part of a link, the rest keeps its case: AbC-9 arrives unchanged.
    handle_second_instance(app, {{"quillmere-desktop", "quillmere://customers/AbC-9"}, {}});
    EXPECT_EQ(log.count("deep link quillmere://customers/AbC-9 → /customers/AbC-9"), 1u);
    EXPECT_EQ(app.main()->scripts.size(), 1u);
}

} // namespace
} // namespace quillmere
