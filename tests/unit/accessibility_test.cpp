/*
 * Checks when pages get accessibility support. The first test feeds the bare decision a stored
 * setting, a command-line switch and the desktop's status, and compares the outcome and its
 * wording. The others run start_accessibility on a fake app, then play the desktop through the
 * callback it registered, and read back the list of on and off calls the pages received. The
 * setting travels through a real settings.json in a temporary folder, so it has to be stored
 * before the start.
 */
#include "accessibility.h"
#include "fake_app.h"
#include "shared/file_store.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using platform::AssistiveTechStatus;
using testing::FakeApp;
using testing::LogCapture;

TEST(AccessibilityDecision, FollowsTheDesktopUnlessTheUserChose)
{
    const nlohmann::json on = "on", off = "off", other = "yes", flag = true;
    struct Case {
        const char* name;
        // Null means that nothing is stored under the key, which differs from a stored value of
        // the wrong kind.
        const nlohmann::json* setting;
        bool switch_given;
        // The first flag is for assistive technology of some kind, the second for a screen reader;
        // the second alone is enough to turn support on.
        AssistiveTechStatus status;
        bool on;
        const char* reason;
    } cases[] = {
        {"nothing runs", nullptr, false, {}, false, "no assistive technology is running"},
        {"a screen reader", nullptr, false, {true, true}, true, "a screen reader is running"},
        {"only the screen reader flag", nullptr, false, {false, true}, true, "a screen reader is running"},
        {"another tool", nullptr, false, {true, false}, true, "assistive technology is running"},
        {"on in the settings", &on, false, {}, true, "turned on in settings.json"},
        {"off in the settings", &off, false, {true, true}, false, "turned off in settings.json"},
        {"the switch beats off", &off, true, {}, true, "turned on with --accessibility"},
        {"an unknown word follows the desktop", &other, false, {true, true}, true, "a screen reader is running"},
        {"a non-string follows the desktop", &flag, false, {}, false, "no assistive technology is running"},
    };
    for (const auto& c : cases) {
        const auto decision = decide_accessibility(accessibility_choice(c.setting, c.switch_given), c.status);
        EXPECT_EQ(decision.on, c.on) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
}

class Accessibility : public ::testing::Test {
protected:
    void store(const nlohmann::json& value)
    {
        platform::FileStore file(dir.path() + "/settings.json");
        file.set(kAccessibilityKey, value);
        // save() gives back an error or nothing, so false means the file was written.
        ASSERT_FALSE(file.save());
    }
    [[nodiscard]] const std::vector<bool>& turned() const { return app.fake_assistive_tech.page_accessibility; }
    void desktop_says(AssistiveTechStatus status)
    {
        // The callback exists only after start_accessibility. The assertion leaves this helper
        // before an empty function could be called.
        ASSERT_TRUE(app.fake_assistive_tech.told);
        app.fake_assistive_tech.told(status);
    }
    // Declared before `app`, which is built from its path; members are initialised in this order.
    testing::TempDir dir;
    FakeApp app{FakeApp::example_config(), dir.path()};
    LogCapture log;
};

TEST_F(Accessibility, OffUntilAScreenReaderRunsAndOffAgainWhenItStops)
{
    start_accessibility(app, {"quillmere-desktop"});
    EXPECT_EQ(turned(), std::vector<bool>{false});
    desktop_says({});
    desktop_says({true, true});
    desktop_says({true, false}); // still some assistive technology: nothing changes
    desktop_says({});
    // Off from the start, again with the desktop's first word, then on and off with the screen reader.
    EXPECT_EQ(turned(), (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(log.contains("page accessibility off: no assistive technology is running"));
    EXPECT_TRUE(log.contains("page accessibility on: a screen reader is running"));
}

TEST_F(Accessibility, TheUsersChoiceHoldsWhateverTheDesktopSays)
{
    store("on");
    start_accessibility(app, {"quillmere-desktop"});
    desktop_says({});
    // One entry only: with a choice made, the desktop's word leads to no further call, whereas in
    // the test above even a repeated "off" was recorded.
    EXPECT_EQ(turned(), std::vector<bool>{true});
    EXPECT_TRUE(log.contains("page accessibility on: turned on in settings.json"));

    FakeApp later{FakeApp::example_config(), dir.path()};
    store("off");
    // The file says "off" here, so the recorded true can come only from the switch.
    start_accessibility(later, {"quillmere-desktop", "--accessibility"});
    later.fake_assistive_tech.told({});
    EXPECT_EQ(later.fake_assistive_tech.page_accessibility, std::vector<bool>{true});
}

} // namespace
} // namespace quillmere
