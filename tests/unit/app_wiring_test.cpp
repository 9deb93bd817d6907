/*
 * Tests what the shared app wiring does between a toolkit and the shell. RecordingApp supplies
 * fakes for the parts and keeps the handlers the wiring passes to them, so a test can act as the
 * notifier or the HTTP client. Shell stands at the other end and collects what arrives through the
 * callbacks. A handler can be called only after its part was first asked for, which is why tests
 * call notifier() or http() and ignore the result. Launches are held until run_setup succeeds.
 */
#include "fake_app.h"
#include "shared/app_wiring.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using platform::Launch;
using testing::FakeApp;
using testing::TempDir;

// The wiring with a toolkit that records what it was asked to make; the window and dialog calls
// are not the wiring's and do nothing.
class RecordingApp final : public platform::AppWiring {
public:
    // With `data` left out the app has no data folder, which is what most of these tests want.
    RecordingApp(const AppConfig& config, platform::Callbacks callbacks, std::string data = {})
        : AppWiring(config, platform::AppIdentity{}, std::move(callbacks)), m_data(std::move(data))
    {
    }
    // Done here and not left to the base, whose destructor runs only after this class's members
    // and overrides are gone.
    ~RecordingApp() override { drop_parts(); }

    platform::Window* window(std::string_view) override { return nullptr; }
    std::optional<std::string> create_window(const platform::WindowOptions&, platform::WindowHandlers) override
    {
        return std::nullopt;
    }
    void close_window(std::string_view) override { }
    std::string downloads_folder() override { return {}; }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    void show_message(platform::DialogKind, const std::string&, const std::string&, const std::string&,
        std::function<void()>) override
    {
    }
    void set_menu_checked(const std::string&, bool) override { }
    // Returns a reference, so unlike tray() it needs a real object behind it.
    platform::Spellcheck& spellcheck() override { return m_spellcheck; }
    std::vector<std::string> ui_languages() override { return {}; }
    std::optional<std::string> create_tray(platform::TrayOptions) override { return std::nullopt; }
    platform::Tray* tray() override { return nullptr; }
    std::optional<std::string> set_app_menu(
        const std::vector<platform::Submenu>&, std::function<void(const std::string&)>) override
    {
        return std::nullopt;
    }
    std::function<void()> ask(const std::string&, const std::string&, const std::string&, const std::string&,
        std::function<void(bool)>) override
    {
        // Hands back a callable that does nothing, so a caller may invoke it without checking for
        // an empty function.
        return [] {};
    }
    void choose_client_certificate(const std::string&, const std::vector<platform::ClientCertificate>&,
        std::function<void(std::optional<std::string>)>) override
    {
    }
    void run_after(int, std::function<void()>) override { }
    void exit(int) override { }

    // What a tray's message click hands over.
    void click_tray_message(const std::string& link) { open_link(link); }
    // Gives the tests a public way to the menu the wiring would show for a right click.
    [[nodiscard]] platform::ContextMenu menu_for(const platform::ContextInfo& info) const { return context_menu(info); }

    // Counts by part name how often each factory method below ran; a part not yet made has no
    // entry.
    std::map<std::string, int> made;
    // Empty until notifier() is first called, since new_notifier fills it.
    platform::NotifierHandlers notifier_handlers;
    // Likewise filled by new_http, so http() has to come first.
    platform::ProxyLoginHandler proxy_login;

private:
    std::string data_dir() const override { return m_data; }
    // Every factory method ends here, so the count and the creation cannot drift apart.
    template <class Part> std::unique_ptr<Part> record(const char* name)
    {
        ++made[name];
        return std::make_unique<Part>();
    }
    std::unique_ptr<platform::HttpClient> new_http(platform::ProxyLoginHandler on_proxy_login) override
    {
        // Moved into the test's hands rather than the fake client's: the test itself then raises
        // the proxy's challenge.
        proxy_login = std::move(on_proxy_login);
        return record<testing::FakeHttp>("http");
    }
    std::unique_ptr<platform::Installer> new_installer() override
    {
        return record<testing::FakeInstaller>("installer");
    }
    std::unique_ptr<platform::Launcher> new_launcher() override { return record<testing::FakeLauncher>("launcher"); }
    std::unique_ptr<platform::Autostart> new_autostart() override
    {
        return record<testing::FakeAutostart>("autostart");
    }
    std::unique_ptr<platform::Notifier> new_notifier(platform::NotifierHandlers handlers) override
    {
        notifier_handlers = std::move(handlers);
        return record<testing::FakeNotifier>("notifier");
    }
    std::unique_ptr<platform::Chime> new_chime() override { return record<testing::FakeChime>("chime"); }
    std::unique_ptr<platform::Activator> new_activator() override
    {
        return record<testing::FakeActivator>("activator");
    }
    std::unique_ptr<platform::SystemEvents> new_system_events() override
    {
        return record<testing::FakeSystemEvents>("system_events");
    }
    std::unique_ptr<platform::AssistiveTech> new_assistive_tech() override
    {
        return record<testing::FakeAssistiveTech>("assistive_tech");
    }
    std::unique_ptr<platform::SecretStore> new_secrets() override
    {
        return record<testing::FakeSecretStore>("secrets");
    }
    std::unique_ptr<platform::ProxyLoginDialog> new_proxy_login_dialog() override
    {
        return record<testing::FakeProxyLoginDialog>("proxy_login_dialog");
    }

    std::string m_data;
    testing::FakeSpellcheck m_spellcheck;
};

// What reached the shell through its callbacks, in order.
struct Shell {
    std::vector<Launch> launches;
    // The conversation is optional because a reply may come without one.
    std::vector<std::pair<std::optional<std::string>, std::string>> replies;
    int statuses = 0;
    std::optional<std::string> setup_error;

    // The lambdas capture this object, so a Shell must outlive the app that uses them; the tests
    // declare it first. `setup_error` is read when set-up runs, not when the callbacks are made,
    // and nullopt means success.
    platform::Callbacks callbacks()
    {
        platform::Callbacks out;
        out.setup = [this](platform::App&) { return setup_error; };
        out.second_instance = [this](platform::App&, const Launch& launch) { launches.push_back(launch); };
        out.notification_reply = [this](platform::App&, const std::optional<std::string>& conversation,
                                     const std::string& text) { replies.emplace_back(conversation, text); };
        out.notifier_status = [this](platform::App&) { ++statuses; };
        return out;
    }
};

// Builds the launch a clicked link is expected to turn into: the link as second argument, after
// the program's place, and the token in the first slot with no startup id.
Launch link_launch(const std::string& link, std::optional<std::string> token = std::nullopt)
{
    return Launch{{std::string(), link}, {std::move(token), std::nullopt}};
}

TEST(AppWiring, LaunchesClicksAndTrayLinksWaitForSetUpThenGoInOrder)
{
    const auto config = FakeApp::example_config();
    Shell shell;
    RecordingApp app(config, shell.callbacks());
    const Launch later{{"/usr/bin/shell", "--hidden"}, {"launch-token", "startup-id"}};

    // Three sources report before set-up: a second launch, a notification click and a tray
    // message. All of them have to end up in one queue, or their order would be lost.
    app.on_second_launch(later);
    (void)app.notifier();
    app.notifier_handlers.on_click("https://dash.example.com/inbox/7", "click-token");
    app.click_tray_message("https://dash.example.com/inbox/8");
    EXPECT_TRUE(shell.launches.empty()) << "delivered before set-up";

    ASSERT_FALSE(app.run_setup());
    // Arguments and tokens must come through unchanged. The tray link has no token, while the
    // notification's keeps "click-token".
    EXPECT_EQ(shell.launches,
        (std::vector<Launch>{later, link_launch("https://dash.example.com/inbox/7", "click-token"),
            link_launch("https://dash.example.com/inbox/8")}));

    // After set-up nothing is held back, so this link has to arrive during the call itself.
    app.click_tray_message("https://dash.example.com/inbox/9");
    EXPECT_EQ(shell.launches.back(), link_launch("https://dash.example.com/inbox/9"));
}

TEST(AppWiring, FailedSetUpKeepsTheLaunchesBack)
{
    const auto config = FakeApp::example_config();
    Shell shell;
    shell.setup_error = "no main window";
    RecordingApp app(config, shell.callbacks());

    // One launch comes before the failed set-up and one after it; neither may reach a shell that
    // has no window to show.
    app.on_second_launch(link_launch("https://dash.example.com/inbox/1"));
    EXPECT_EQ(app.run_setup(), "no main window");
    app.on_second_launch(link_launch("https://dash.example.com/inbox/2"));
    EXPECT_TRUE(shell.launches.empty());
}

// Calls the handlers the wiring gave the notifier, first with a listening shell, then with one
// whose callbacks are all empty.
TEST(AppWiring, NotifierRepliesAndStatusReachTheShellOrNobody)
{
    const auto config = FakeApp::example_config();
    Shell shell;
    RecordingApp app(config, shell.callbacks());
    (void)app.notifier();
    app.notifier_handlers.on_reply("/inbox/3", "on my way");
    app.notifier_handlers.on_reply(std::nullopt, "thanks");
    app.notifier_handlers.on_status();
    EXPECT_EQ(shell.replies,
        (std::vector<std::pair<std::optional<std::string>, std::string>>{
            {"/inbox/3", "on my way"}, {std::nullopt, "thanks"}}));
    EXPECT_EQ(shell.statuses, 1);

    // A shell that listens to neither: the notifier's events go nowhere, and nothing breaks.
    RecordingApp deaf(config, {});
    (void)deaf.notifier();
    // Calling an empty std::function throws, so these two lines pass only if the wiring checks
    // before it forwards.
    deaf.notifier_handlers.on_reply("/inbox/3", "on my way");
    deaf.notifier_handlers.on_status();
}

TEST(AppWiring, ProxyLoginGoesToTheShellOrIsDeclinedAtOnce)
{
    const auto config = FakeApp::example_config();
    platform::ProxyChallenge challenge;
    challenge.host = "proxy.example.com";
    challenge.realm = "office";

    std::vector<std::string> asked;
    platform::Callbacks answering;
    // Plays a shell that knows the login right away: it returns the credentials and leaves `retry`
    // alone, but checks that it was given one to call later.
    answering.proxy_login = [&](platform::App&, const platform::ProxyChallenge& seen,
                                platform::ProxyRetry retry) -> std::optional<platform::ProxyCredentials> {
        asked.push_back(seen.host + ":" + seen.realm);
        EXPECT_TRUE(retry);
        return platform::ProxyCredentials{"agent", "secret"};
    };
    RecordingApp shell_answers(config, std::move(answering));
    (void)shell_answers.http();
    std::vector<bool> retried;
    // The lambda fills `retried`, which must stay empty here because the login is already the
    // return value.
    const auto given = shell_answers.proxy_login(challenge, [&](bool login) { retried.push_back(login); });
    ASSERT_TRUE(given);
    EXPECT_EQ(given->user, "agent");
    EXPECT_EQ(asked, std::vector<std::string>{"proxy.example.com:office"});
    EXPECT_TRUE(retried.empty()) << "the shell decides when to retry";

    // No one to ask: the request is told at once that no login comes, and a request with no
    // retry to call is simply not answered.
    RecordingApp nobody(config, {});
    (void)nobody.http();
    // Two results are checked: no credentials come back, and the retry has been called with false
    // before the call returns, so `retried` holds exactly one false.
    EXPECT_FALSE(nobody.proxy_login(challenge, [&](bool login) { retried.push_back(login); }));
    EXPECT_EQ(retried, std::vector<bool>{false});
    // An empty retry must not be called, as that would throw.
    EXPECT_FALSE(nobody.proxy_login(challenge, {}));
}

TEST(AppWiring, EachPartIsMadeOnceAndOnlyWhenFirstAskedFor)
{
    const auto config = FakeApp::example_config();
    RecordingApp app(config, {});
    // Each getter returns a different type, so the addresses are reduced to const void* to fit one
    // table. The names must match those passed to record().
    const std::vector<std::pair<const char*, std::function<const void*()>>> parts{
        {"http", [&] { return &app.http(); }},
        {"installer", [&] { return &app.installer(); }},
        {"launcher", [&] { return &app.launcher(); }},
        {"autostart", [&] { return &app.autostart(); }},
        {"notifier", [&] { return &app.notifier(); }},
        {"chime", [&] { return &app.chime(); }},
        {"activator", [&] { return &app.activator(); }},
        {"system_events", [&] { return &app.system_events(); }},
        {"assistive_tech", [&] { return &app.assistive_tech(); }},
        {"secrets", [&] { return &app.secrets(); }},
        {"proxy_login_dialog", [&] { return &app.proxy_login_dialog(); }},
    };
    for (const auto& [name, get] : parts) {
        // All rows share one app, so this also shows that no earlier getter made the part on the
        // side: asking for "http", for instance, must not create the notifier.
        EXPECT_EQ(app.made.count(name), 0u) << name << " made before it was asked for";
        const auto* first = get();
        // The same address twice and a count of 1 belong together: the first shows that the part
        // is kept, the second that no spare was made and thrown away.
        EXPECT_EQ(get(), first) << name;
        EXPECT_EQ(app.made[name], 1) << name;
    }
}

TEST(AppWiring, FilesLiveInTheDataFolderOrNowhere)
{
    const auto config = FakeApp::example_config();
    // Without a data folder, each of the three calls must come back empty instead of choosing some
    // other place.
    RecordingApp homeless(config, {});
    EXPECT_FALSE(homeless.data_folder());
    EXPECT_FALSE(homeless.open_store("settings.json"));
    EXPECT_FALSE(homeless.private_files());

    const TempDir dir;
    RecordingApp app(config, {}, dir.path());
    EXPECT_EQ(app.data_folder(), dir.path());
    auto store = app.open_store("settings.json");
    ASSERT_TRUE(store);
    store->set("zoom", 1.5);
    // save() returns an error or nothing, so false is the good outcome; write() below works the
    // same way.
    ASSERT_FALSE(store->save());
    // Reads through a new FileStore on the full path, so the value must have reached the disk. A
    // missing key becomes JSON null, which fails the comparison with 1.5.
    EXPECT_EQ(platform::FileStore(dir.path() + "/settings.json").get("zoom").value_or(nullptr), nlohmann::json(1.5));

    auto* files = app.private_files();
    ASSERT_TRUE(files);
    // Asking twice has to give the same object, so callers may keep the pointer while the app
    // lives.
    EXPECT_EQ(app.private_files(), files);
    ASSERT_FALSE(files->write("session.json", {{"user", 4}}));
    // Read back by a separate object on the same folder, which knows nothing of what `files` may
    // hold in memory.
    EXPECT_EQ(platform::FolderPrivateFiles(dir.path()).read("session.json"), (nlohmann::json{{"user", 4}}));
}

TEST(AppWiring, RightClicksGetTheShellsMenuOnceItHasOne)
{
    const auto config = FakeApp::example_config();
    RecordingApp app(config, {});
    const platform::ContextInfo info{};
    // Before the shell has set a menu, a right click gives an empty one and must not call an empty
    // function.
    EXPECT_TRUE(app.menu_for(info).items.empty());

    // Set after the app was built and already asked once, so the wiring has to look the builder up
    // on each right click.
    app.set_context_menu([](const platform::ContextInfo&) {
        platform::MenuItem copy;
        copy.id = "copy";
        return platform::ContextMenu{{copy}, {}};
    });
    ASSERT_EQ(app.menu_for(info).items.size(), 1u);
    EXPECT_EQ(app.menu_for(info).items[0].id, "copy");
}

} // namespace
} // namespace quillmere
