/*
 * Checks how a request for a web feature ends in a grant, a refusal or a question, and how the
 * engine's switch line is completed. Tables drive the functions that need no app, while the
 * Requests fixture sends whole requests through handle_permission_request on a FakeApp. There a
 * question only lands in app.questions, the test answers it through on_answer, and the outcome is
 * read back from settings.json. Answers are kept per origin and device, so later requests within
 * one test depend on the answers given earlier in it.
 */
#include "fake_app.h"
#include "menu_bar.h"
#include "qt/engine_flags.h"
#include "site_permissions.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using platform::WebFeature;
using testing::FakeApp;

// Which origin may ask for what, and what remembered answers make of a request.
TEST(WebPermission, TheDashboardAsksForDevicesOnlyEverythingElseIsDenied)
{
    // These lambdas play the memory of earlier answers: nullopt means never answered, true
    // allowed, false refused. The values are spelled as std::optional<bool> because a conditional
    // cannot combine a plain bool with std::nullopt.
    const auto none = [](Device) { return std::optional<bool>(); };
    const auto mic_yes_camera_unknown
        = [](Device d) { return d == Device::Microphone ? std::optional<bool>(true) : std::nullopt; };
    const auto camera_no = [](Device d) { return d == Device::Camera ? std::optional<bool>(false) : std::nullopt; };
    const auto all_yes = [](Device) { return std::optional<bool>(true); };
    const auto screen_only_yes
        = [](Device d) { return d == Device::Screen ? std::optional<bool>(true) : std::nullopt; };
    // Answers differently for the two devices behind ScreenWithAudio, which shows that a refused
    // sound blocks the request with sound but leaves the screen alone granted.
    const auto screen_yes_sound_no = [](Device d) {
        return d == Device::Screen     ? std::optional<bool>(true)
            : d == Device::ScreenSound ? std::optional<bool>(false)
                                       : std::nullopt;
    };
    using V = PermissionVerdict;
    // `ask` holds just the devices still without an answer, in the order they are asked for; it is
    // empty for Grant and Deny.
    struct Row {
        const char* name;
        WebFeature feature;
        bool dashboard;
        std::function<std::optional<bool>(Device)> remembered;
        V::Kind kind;
        std::vector<Device> ask;
    };
    // One refusal outweighs everything else: with camera_no the request for both devices is denied
    // although the microphone was never answered. Without a refusal, any device still unanswered
    // leads to Ask, and Grant needs a yes for each device. Origin and feature are judged before
    // the memory, which is why all_yes still ends in Deny for another origin and for
    // notifications.
    const Row rows[] = {
        {"microphone, first time", WebFeature::Microphone, true, none, V::Ask, {Device::Microphone}},
        {"camera, first time", WebFeature::Camera, true, none, V::Ask, {Device::Camera}},
        {"both, first time", WebFeature::MicrophoneAndCamera, true, none, V::Ask, {Device::Microphone, Device::Camera}},
        {"screen", WebFeature::Screen, true, none, V::Ask, {Device::Screen}},
        {"screen with sound", WebFeature::ScreenWithAudio, true, none, V::Ask, {Device::Screen, Device::ScreenSound}},
        {"screen with sound, the screen alone allowed before", WebFeature::ScreenWithAudio, true, screen_only_yes,
            V::Ask, {Device::ScreenSound}},
        {"screen with sound, the sound refused before", WebFeature::ScreenWithAudio, true, screen_yes_sound_no, V::Deny,
            {}},
        {"the screen alone, the sound refused before", WebFeature::Screen, true, screen_yes_sound_no, V::Grant, {}},
        {"both, microphone allowed before", WebFeature::MicrophoneAndCamera, true, mic_yes_camera_unknown, V::Ask,
            {Device::Camera}},
        {"both, camera refused before", WebFeature::MicrophoneAndCamera, true, camera_no, V::Deny, {}},
        {"microphone allowed before", WebFeature::Microphone, true, mic_yes_camera_unknown, V::Grant, {}},
        {"both allowed before", WebFeature::MicrophoneAndCamera, true, all_yes, V::Grant, {}},
        {"another origin", WebFeature::Microphone, false, none, V::Deny, {}},
        {"another origin, even with an answer for it", WebFeature::Camera, false, all_yes, V::Deny, {}},
        {"web notifications", WebFeature::Notifications, true, all_yes, V::Deny, {}},
        {"location", WebFeature::Location, true, none, V::Deny, {}},
        {"pointer lock", WebFeature::PointerLock, true, none, V::Deny, {}},
    };
    // EXPECT keeps the loop going after a mismatch, so one run reports each failing row by its
    // name.
    for (const auto& row : rows) {
        const auto verdict = permission_verdict(row.feature, row.dashboard, row.remembered);
        EXPECT_EQ(verdict.kind, row.kind) << row.name;
        EXPECT_EQ(verdict.ask, row.ask) << row.name;
    }
}

TEST(WebPermission, QuestionsInBothLanguages)
{
    struct Row {
        std::vector<Device> devices;
        const char* language;
        const char* text;
    };
    // ScreenSound alone reads the same as Screen with ScreenSound. That list does occur: when the
    // screen was allowed before, the verdict asks for the sound only, and the user must still be
    // told that the screen is shared with it.
    const Row rows[] = {
        {{Device::Microphone}, "en", "Allow Quillmere to use your microphone?"},
        {{Device::Camera}, "en", "Allow Quillmere to use your camera?"},
        {{Device::Microphone, Device::Camera}, "en", "Allow Quillmere to use your microphone and camera?"},
        {{Device::Screen}, "en", "Allow Quillmere to share your screen?\nThe whole screen is shared."},
        {{Device::Microphone}, "de", "Quillmere erlauben, Ihr Mikrofon zu verwenden?"},
        {{Device::Camera}, "de", "Quillmere erlauben, Ihre Kamera zu verwenden?"},
        {{Device::Microphone, Device::Camera}, "de", "Quillmere erlauben, Ihr Mikrofon und Ihre Kamera zu verwenden?"},
        {{Device::Screen}, "de", "Quillmere erlauben, Ihren Bildschirm zu teilen?\nGeteilt wird der ganze Bildschirm."},
        {{Device::Screen, Device::ScreenSound}, "en",
            "Allow Quillmere to share your screen with its sound?\nThe whole screen is shared, with everything the "
            "computer plays."},
        {{Device::ScreenSound}, "en",
            "Allow Quillmere to share your screen with its sound?\nThe whole screen is shared, with everything the "
            "computer plays."},
        {{Device::Screen, Device::ScreenSound}, "de",
            "Quillmere erlauben, Ihren Bildschirm mit Ton zu teilen?\nGeteilt wird der ganze Bildschirm mit allem, was "
            "der Computer abspielt."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(permission_question(row.devices, "Quillmere", row.language).text, row.text) << row.text;
    // Title and buttons are checked once per language, apart from the table, which compares the
    // text only.
    const auto en = permission_question({Device::Camera}, "Quillmere", "en");
    EXPECT_EQ(en.title, "Quillmere");
    EXPECT_EQ(en.allow, "Allow");
    EXPECT_EQ(en.deny, "Don't Allow");
    // An empty application name falls back to Quillmere in the title.
    const auto de = permission_question({Device::Camera}, "", "de");
    EXPECT_EQ(de.title, "Quillmere");
    EXPECT_EQ(de.allow, "Erlauben");
    EXPECT_EQ(de.deny, "Nicht erlauben");
}

TEST(WebPermission, OriginKeys)
{
    const std::pair<const char*, const char*> rows[] = {
        {"http://127.0.0.1:8765/", "http://127.0.0.1:8765"},
        {"https://Dash.Example.com/inbox?x=1", "https://dash.example.com"},
        {"https://dash.example.com:443/", "https://dash.example.com"},
        {"http://[::1]:8765/", "http://[::1]:8765"},
        {"data:text/html,x", "null"},
    };
    for (const auto& [url, key] : rows)
        EXPECT_EQ(origin_key(QUrl(url)), key) << url;
}

// Plays the user: a question is not shown but collected in app.questions, and stays open until the
// test calls its on_answer.
class Requests : public ::testing::Test {
protected:
    void SetUp() override { app.make_state(); }

    // Asks for `feature` from `origin`; the answer once given.
    std::shared_ptr<std::optional<bool>> request(const char* origin, WebFeature feature)
    {
        // Shared with the callback because a question may be answered long after this function has
        // returned. An empty optional means still waiting, and it equals neither true nor false,
        // so comparing the result of request() directly also proves that the answer came at once.
        auto answer = std::make_shared<std::optional<bool>>();
        handle_permission_request(app, QUrl(origin), feature, [answer](bool granted) {
            EXPECT_FALSE(answer->has_value()) << "answered twice";
            *answer = granted;
        });
        return answer;
    }

    // A missing key turns into JSON null, which tells "never stored" from the empty object left by
    // a reset.
    nlohmann::json stored() { return app.open_store("settings.json")->get(kSitePermissionsKey).value_or(nullptr); }

    // Members are destroyed in reverse order, so the directory also outlives the app.
    testing::TempDir dir; // before the app, which keeps its settings there
    FakeApp app{FakeApp::example_config(), dir.path()};
};

// Asked once, remembered per origin and device, and asked again after a reset.
TEST_F(Requests, AskedOnceRememberedAndResetFromTheMenu)
{
    auto first = request("https://dash.example.com/", WebFeature::Microphone);
    ASSERT_EQ(app.questions.size(), 1u);
    EXPECT_FALSE(first->has_value()) << "waits for the user";
    EXPECT_EQ(app.questions[0].text, "Allow Quillmere to use your microphone?");
    EXPECT_EQ(app.questions[0].accept, "Allow");
    EXPECT_EQ(app.questions[0].decline, "Don't Allow");
    app.questions[0].on_answer(true);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(stored(), (nlohmann::json{{"https://dash.example.com", {{"microphone", true}}}}));

    // Another path of the same origin finds the stored answer, so no question is added.
    EXPECT_EQ(*request("https://dash.example.com/inbox", WebFeature::Microphone), true);
    // The microphone is already allowed, so only the camera is asked for. The request as a whole
    // still needs both: the no for the camera makes the combined answer false.
    auto camera = request("https://dash.example.com/", WebFeature::MicrophoneAndCamera);
    ASSERT_EQ(app.questions.size(), 2u) << "only the camera is new";
    EXPECT_EQ(app.questions[1].text, "Allow Quillmere to use your camera?");
    app.questions[1].on_answer(false); // Don't Allow, or the question closed
    EXPECT_EQ(*camera, false);
    EXPECT_EQ(*request("https://dash.example.com/", WebFeature::Camera), false) << "remembered, no question";
    EXPECT_EQ(app.questions.size(), 2u);

    // The reset leaves an empty object under the key, and the refused camera counts as unanswered
    // again.
    handle_menu_event(app, kResetPermissionsId);
    EXPECT_EQ(stored(), nlohmann::json::object());
    // The answer is dropped on purpose, as only the number of questions matters here; the callback
    // keeps its own share of it.
    request("https://dash.example.com/", WebFeature::Camera);
    EXPECT_EQ(app.questions.size(), 3u) << "asked again";
}

TEST_F(Requests, OtherOriginsAndOtherFeaturesAreDeniedAtOnce)
{
    // First a foreign host, then the dashboard's host with another scheme, then the right origin
    // with features that are never asked for. Each answer must be there when the call returns,
    // without a question.
    EXPECT_EQ(*request("https://evil.example.net/", WebFeature::Camera), false);
    EXPECT_EQ(*request("http://dash.example.com/", WebFeature::Camera), false) << "another scheme is another origin";
    EXPECT_EQ(*request("https://dash.example.com/", WebFeature::Notifications), false);
    EXPECT_EQ(*request("https://dash.example.com/", WebFeature::Location), false);
    EXPECT_TRUE(app.questions.empty());
    EXPECT_EQ(stored(), nullptr) << "nothing remembered for them";
}

TEST(EngineFlags, HiddenPagesKeepTheirTimersWithTheUsersOwnSwitches)
{
    // The expected strings are compared whole, so the order in which missing switches are added is
    // part of the check.
    const std::string ours = "--disable-background-timer-throttling --disable-renderer-backgrounding";
    // The user's switches come first, trimmed, followed by those still missing; a switch already
    // present is not repeated. The throttling feature joins an existing --disable-features list,
    // and with two such switches it joins the last one. Names are compared whole:
    // IntensiveWakeUpThrottlingX does not count as the feature, so the real name is still
    // appended.
    const std::pair<const char*, std::string> rows[] = {
        {"", ours + " --disable-features=IntensiveWakeUpThrottling"},
        {"  --use-fake-device-for-media-stream  ",
            "--use-fake-device-for-media-stream " + ours + " --disable-features=IntensiveWakeUpThrottling"},
        {"--disable-features=Foo,Bar", "--disable-features=Foo,Bar,IntensiveWakeUpThrottling " + ours},
        {"--disable-features=IntensiveWakeUpThrottling", "--disable-features=IntensiveWakeUpThrottling " + ours},
        {"--disable-features=IntensiveWakeUpThrottlingX",
            "--disable-features=IntensiveWakeUpThrottlingX,IntensiveWakeUpThrottling " + ours},
        {"--disable-features=A --disable-features=B",
            "--disable-features=A --disable-features=B,IntensiveWakeUpThrottling " + ours},
        {"--disable-renderer-backgrounding",
            "--disable-renderer-backgrounding --disable-background-timer-throttling "
            "--disable-features=IntensiveWakeUpThrottling"},
    };
    for (const auto& [existing, expected] : rows)
        EXPECT_EQ(platform::engine_flags(existing), expected) << existing;
}

} // namespace
} // namespace quillmere
