/*
 * Tests the one-time message that announces a new install. The first tests cover its parts: JSON
 * body, user agent, endpoint and the language read from the environment. The fixture's tests run
 * announce_install, which puts the request off by a delay; the fake app collects the callback and
 * the test runs it by hand. Only a 204 writes the flag file in the data folder, and that flag
 * keeps later launches quiet.
 */
#include "config.h"
#include "fake_app.h"
#include "install.h"

#include <QFile>
#include <gtest/gtest.h>

#include <map>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

TEST(InstallAnnouncement, BodyFieldsInOrderOptionalOnesLeftOut)
{
    // The dumped text is compared, so the order of the keys counts too.
    EXPECT_EQ(install_announcement({"linux", "1.0.5", "26.46.28", "Linux", "de-DE"}).dump(),
        R"({"platform":"linux","version":"1.0.5","build":"26.46.28","channel":"download","reinstall":false,"os":"Linux","locale":"de-DE"})");
    // Fields without a value are left out, not written as null.
    EXPECT_EQ(install_announcement({"windows", "1.0.5", std::nullopt, std::nullopt, std::nullopt}).dump(),
        R"({"platform":"windows","version":"1.0.5","channel":"download","reinstall":false})");
    EXPECT_EQ(install_user_agent("1.0.5", "linux"), "Quillmere-Desktop/1.0.5 (linux)");
    // The base URL's final slash must not be doubled.
    EXPECT_EQ(install_endpoint("https://accounts.example.com/"), "https://accounts.example.com/v1/quillmere/installs");
}

// The first entry of a list is taken, the encoding or modifier cut off and "_" turned into "-":
// "fr_CH:de" gives "fr-CH". C, POSIX and text that is no language tag give nothing, so the field
// drops out of the announcement.
TEST(InstallAnnouncement, LanguageFromTheEnvironment)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> locale;
    };
    const Case cases[] = {
        {"LANG with encoding", {{"LANG", "de_DE.UTF-8"}}, "de-DE"},
        {"LANGUAGE list wins", {{"LANGUAGE", "fr_CH:de"}, {"LANG", "de_DE.UTF-8"}}, "fr-CH"},
        {"LC_ALL before LANG", {{"LC_ALL", "pt_BR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "pt-BR"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "en_GB"}, {"LANG", "de_DE"}}, "en-GB"},
        {"modifier", {{"LANG", "ca_ES@valencia"}}, "ca-ES"},
        {"language only", {{"LANG", "de"}}, "de"},
        {"empty LANGUAGE skipped", {{"LANGUAGE", ""}, {"LANG", "nl_NL.UTF-8"}}, "nl-NL"},
        {"C locale", {{"LANG", "C.UTF-8"}}, std::nullopt},
        {"POSIX", {{"LC_ALL", "POSIX"}}, std::nullopt},
        {"nothing set", {}, std::nullopt},
        {"garbage", {{"LANG", "de DE;rm"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // An unset variable gives nullopt and an empty one "", so the row with an empty LANGUAGE
        // really tests that an empty value is passed over.
        const auto env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(preferred_ui_language(env), c.locale) << c.name;
    }
}

class Announce : public ::testing::Test {
protected:
    Announce() : app(FakeApp::example_config(), dir.path()) { }

    // std::get throws if the config did not load as a Flavour, which fails the test at once.
    Flavour prod() { return std::get<Flavour>(load_shell_config(app.config())); }
    std::string flag() const { return dir.path() + "/install_ping_sent"; }
    bool flag_written() const { return QFile::exists(QString::fromStdString(flag())); }

    // Must stay above the app: members are built in the order of declaration, and the app's
    // constructor is given this folder's path.
    TempDir dir;
    FakeApp app;
};

TEST_F(Announce, SentEightSecondsLaterAndRememberedAfterA204)
{
    LogCapture log;
    // The answer is queued before the callback runs, as the request is made and answered within
    // it.
    app.fake_http.answers.push_back(platform::HttpResponse{204, ""});
    announce_install(app, prod());
    // Each entry pairs the delay in milliseconds with the callback to run.
    ASSERT_EQ(app.delayed.size(), 1u);
    EXPECT_EQ(app.delayed[0].first, 8000);
    EXPECT_TRUE(app.fake_http.requests.empty()) << "nothing leaves before the delay";
    app.delayed[0].second();
    ASSERT_EQ(app.fake_http.requests.size(), 1u);
    const auto& request = app.fake_http.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://accounts.example.com/v1/quillmere/installs");
    EXPECT_EQ(request.user_agent, "Quillmere-Desktop/1.0.5 (linux)");
    EXPECT_EQ(request.content_type, "application/json");
    EXPECT_EQ(request.timeout_ms, 20000);
    EXPECT_EQ(request.body_limit, 0u) << "only the status is read";
    // rfind with position 0 finds the text only at the very start, so this checks a prefix and
    // leaves open what follows the os field.
    EXPECT_EQ(request.body.rfind(R"({"platform":"linux","version":"1.0.5","build":"26.46.28","channel":"download",)"
                                 R"("reinstall":false,"os":"Linux")",
                  0),
        0u);
    EXPECT_TRUE(flag_written());
    QFile file(QString::fromStdString(flag()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "1");
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::install: install announced"));

    // Never again.
    app.delayed.clear();
    announce_install(app, prod());
    EXPECT_TRUE(app.delayed.empty());
}

TEST_F(Announce, OtherAnswersAndNoNetworkTryAgainNextLaunch)
{
    LogCapture log;
    app.fake_http.answers.push_back(platform::HttpResponse{200, "{}"});
    announce_install(app, prod());
    // Old callbacks stay in the list, so the newest is at the back.
    app.delayed.back().second();
    EXPECT_TRUE(log.contains(
        "WARN quillmere_desktop_lib::install: install ping answered 200; trying again at the next launch"));
    EXPECT_FALSE(flag_written());

    // No flag was written, so a new attempt is scheduled. No answer is queued for it, which the
    // fake reports as no network.
    announce_install(app, prod()); // the next launch, and no network this time
    app.delayed.back().second();
    EXPECT_TRUE(log.contains(
        "DEBUG quillmere_desktop_lib::install: install ping failed: no network; trying again at the next launch"));
    EXPECT_FALSE(flag_written());
    // The failed attempt is recorded as a request too.
    EXPECT_EQ(app.fake_http.requests.size(), 2u);
}

TEST_F(Announce, OnlyProductionBuildsWithADataFolder)
{
    LogCapture log;
    // Only the flavour differs from the production config, so it alone must cause the skip.
    auto dev = prod();
    dev.flavour = "demo";
    announce_install(app, dev);
    EXPECT_TRUE(app.delayed.empty());
    EXPECT_TRUE(
        log.contains("DEBUG quillmere_desktop_lib::install: install ping skipped (debug build or dev flavour)"));

    // Without a folder the flag could not be kept and every launch would announce again, so
    // nothing is scheduled.
    FakeApp homeless; // no data folder
    announce_install(homeless, prod());
    EXPECT_TRUE(homeless.delayed.empty());
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::install: install ping skipped: no data folder ("));
}

} // namespace
} // namespace quillmere
