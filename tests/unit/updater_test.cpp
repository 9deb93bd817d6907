#include "fake_app.h"
#include "updater.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;

platform::HttpResult manifest(const std::string& version, const char* notes = nullptr)
{
    nlohmann::json body{{"version", version},
        {"platforms", {{update_target(), {{"url", "https://releases.example.com/q-" + version}, {"signature", "SIG"}}}}}};
    if (notes)
        body["notes"] = notes;
    return platform::HttpResponse{200, body.dump()};
}

class Updates : public ::testing::Test {
protected:
    void SetUp() override { app.make_state(); }

    // Runs one check; returns whether it has ended.
    bool check(bool interactive)
    {
        auto ended = std::make_shared<bool>(false);
        check_for_updates(app, interactive, [ended] { *ended = true; });
        return *ended;
    }

    FakeApp app;
};

TEST_F(Updates, QuestionTextAndNotes)
{
    EXPECT_EQ(update_question("Quillmere", "9.9.9", std::nullopt),
        "Quillmere 9.9.9 is ready to install. The app restarts to finish.");
    EXPECT_EQ(update_question("Quillmere", "9.9.9", std::string(" \n\t \n")),
        "Quillmere 9.9.9 is ready to install. The app restarts to finish.");
    EXPECT_EQ(update_question("Quillmere", "9.9.9", std::string("  Faster inbox.\n")),
        "Quillmere 9.9.9 is ready to install. The app restarts to finish.\n\n  Faster inbox.\n");
    EXPECT_EQ(update_target(), "linux-x86_64");
}

TEST_F(Updates, WhatEachOutcomeShowsQuietAndRequested)
{
    struct Case {
        const char* name;
        std::optional<std::string> unavailable;
        std::optional<platform::HttpResult> answer;
        const char* log;
        std::optional<platform::DialogKind> requested_dialog;
        const char* dialog_text;
    };
    const Case cases[] = {
        {"no usable updater", std::string("/opt/q is not writable by this user"), std::nullopt,
            "WARN quillmere_desktop_lib::updater: updater unavailable: /opt/q is not writable by this user",
            platform::DialogKind::Warning, "Updates are not available in this build.\n/opt/q is not writable by this user"},
        {"no network", std::nullopt, platform::HttpResult(std::string("Host not found")),
            "WARN quillmere_desktop_lib::updater: update check failed: Host not found", platform::DialogKind::Warning,
            "Couldn't check for updates.\nHost not found"},
        {"server error", std::nullopt, platform::HttpResult(platform::HttpResponse{503, ""}),
            "update check failed: the release server answered 503", platform::DialogKind::Warning,
            "Couldn't check for updates.\nthe release server answered 503"},
        {"unreadable manifest", std::nullopt, platform::HttpResult(platform::HttpResponse{200, "<html>"}),
            "update check failed: ", platform::DialogKind::Warning, "Couldn't check for updates.\n"},
        {"204", std::nullopt, platform::HttpResult(platform::HttpResponse{204, ""}),
            "INFO quillmere_desktop_lib::updater: up to date", platform::DialogKind::Info,
            "Quillmere 1.0.5 is up to date."},
        {"same version", std::nullopt, manifest("1.0.5"), "up to date", platform::DialogKind::Info,
            "Quillmere 1.0.5 is up to date."},
        {"older version", std::nullopt, manifest("1.0.4"), "up to date", platform::DialogKind::Info, "is up to date."},
        {"pre-release of this version", std::nullopt, manifest("1.0.5-rc.1"), "up to date", platform::DialogKind::Info,
            "is up to date."},
    };
    for (const auto& c : cases) {
        for (const bool interactive : {false, true}) {
            FakeApp app;
            app.make_state();
            LogCapture log;
            app.fake_installer.unavailable = c.unavailable;
            if (c.answer)
                app.fake_http.answers.push_back(*c.answer);
            bool ended = false;
            check_for_updates(app, interactive, [&] { ended = true; });
            EXPECT_TRUE(ended) << c.name;
            EXPECT_TRUE(log.contains(c.log)) << c.name;
            EXPECT_TRUE(app.questions.empty()) << c.name;
            if (!interactive) {
                EXPECT_TRUE(app.dialogs.empty()) << c.name << ": a quiet check says nothing";
                continue;
            }
            ASSERT_EQ(app.dialogs.size(), 1u) << c.name;
            EXPECT_EQ(app.dialogs[0].kind, *c.requested_dialog) << c.name;
            EXPECT_EQ(app.dialogs[0].title, "Quillmere") << c.name;
            EXPECT_NE(app.dialogs[0].text.find(c.dialog_text), std::string::npos) << c.name << ": " << app.dialogs[0].text;
        }
    }
}

TEST_F(Updates, TheManifestRequest)
{
    app.fake_http.answers.push_back(platform::HttpResponse{204, ""});
    check(false);
    ASSERT_EQ(app.fake_http.requests.size(), 1u);
    EXPECT_EQ(app.fake_http.requests[0].method, "GET");
    EXPECT_EQ(app.fake_http.requests[0].url, "https://releases.example.com/desktop/prod/latest.json");
    EXPECT_EQ(app.fake_http.requests[0].user_agent, "Quillmere-Desktop/1.0.5 (linux)");
}

TEST_F(Updates, LaterAsksAgainAtTheNextCheck)
{
    for (int round = 0; round < 2; ++round) {
        LogCapture log;
        app.fake_http.answers.push_back(manifest("9.9.9", "Faster inbox."));
        EXPECT_FALSE(check(false)) << "the check waits for the answer";
        EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::updater: update available: 9.9.9"));
        ASSERT_EQ(app.questions.size(), static_cast<size_t>(round + 1));
        const auto& question = app.questions.back();
        EXPECT_EQ(question.title, "Update to Quillmere 9.9.9");
        EXPECT_EQ(question.text, "Quillmere 9.9.9 is ready to install. The app restarts to finish.\n\nFaster inbox.");
        EXPECT_EQ(question.accept, "Restart now");
        EXPECT_EQ(question.decline, "Later");
        question.on_answer(false);
    }
    EXPECT_TRUE(app.fake_installer.installed.empty());
    EXPECT_EQ(app.fake_http.requests.size(), 2u) << "nothing downloaded";
}

TEST_F(Updates, RestartNowDownloadsInstallsAndRestarts)
{
    app.fake_http.answers.push_back(manifest("9.9.9"));
    app.fake_http.answers.push_back(platform::HttpResponse{200, "NEW PROGRAM"});
    check(false);
    ASSERT_EQ(app.questions.size(), 1u);
    app.questions[0].on_answer(true);
    ASSERT_EQ(app.fake_http.requests.size(), 2u);
    EXPECT_EQ(app.fake_http.requests[1].url, "https://releases.example.com/q-9.9.9");
    ASSERT_EQ(app.fake_installer.installed.size(), 1u);
    EXPECT_EQ(app.fake_installer.installed[0], (std::vector<std::string>{"NEW PROGRAM", "KEY", "SIG"}));
    EXPECT_EQ(app.fake_installer.restarts, 1);
    EXPECT_TRUE(app.dialogs.empty());
}

TEST_F(Updates, AFailedInstallationIsShownEvenAfterAQuietCheck)
{
    struct Case {
        const char* name;
        platform::HttpResult download;
        std::optional<std::string> install_error;
        const char* error;
    };
    const Case cases[] = {
        {"tampered", platform::HttpResponse{200, "BAD"}, std::string("signature check failed: signature mismatch"),
            "signature check failed: signature mismatch"},
        {"download cut", std::string("Connection closed"), std::nullopt, "download failed: Connection closed"},
        {"download refused", platform::HttpResponse{404, ""}, std::nullopt,
            "download failed: the release server answered 404"},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.make_state();
        LogCapture log;
        app.fake_http.answers = {manifest("9.9.9"), c.download};
        app.fake_installer.install_error = c.install_error;
        bool ended = false;
        check_for_updates(app, false, [&] { ended = true; });
        app.questions.at(0).on_answer(true);
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(app.fake_installer.restarts, 0) << c.name;
        EXPECT_TRUE(log.contains(std::string("WARN quillmere_desktop_lib::updater: update failed: ") + c.error)) << c.name;
        ASSERT_EQ(app.dialogs.size(), 1u) << c.name;
        EXPECT_EQ(app.dialogs[0].kind, platform::DialogKind::Error);
        EXPECT_EQ(app.dialogs[0].text, std::string("The update could not be installed.\n") + c.error);
    }
}

TEST_F(Updates, TwoRequestedChecksRunSideBySide)
{
    app.fake_http.hold = true;
    app.fake_http.answers = {manifest("9.9.9"), manifest("9.9.9")};
    check(true);
    check(true);
    app.fake_http.answer();
    app.fake_http.answer();
    EXPECT_EQ(app.questions.size(), 2u);
}

TEST_F(Updates, LoopWaits15sThen6hAfterEachCheckHasEnded)
{
    update_loop(app);
    ASSERT_EQ(app.delayed.size(), 1u);
    EXPECT_EQ(app.delayed[0].first, 15000);
    EXPECT_TRUE(app.fake_http.requests.empty());

    app.fake_http.answers.push_back(platform::HttpResponse{204, ""});
    app.delayed[0].second();
    ASSERT_EQ(app.delayed.size(), 2u);
    EXPECT_EQ(app.delayed[1].first, 21600000);

    // An unanswered question holds the next check back until it is answered.
    app.fake_http.answers.push_back(manifest("9.9.9"));
    app.delayed[1].second();
    EXPECT_EQ(app.delayed.size(), 2u);
    app.questions.at(0).on_answer(false);
    ASSERT_EQ(app.delayed.size(), 3u);
    EXPECT_EQ(app.delayed[2].first, 21600000);
}

} // namespace
} // namespace quillmere
