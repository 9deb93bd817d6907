/*
 * Drives update checks through a FakeApp that hands out queued HTTP answers and records requests,
 * questions, dialogs, installs, restarts and delayed calls, so that a test can step through an
 * update by hand. The usual path is to queue the manifest and then the download, start a check,
 * answer the question it puts up, and look at what was recorded. Answers are used in the order
 * queued, so the manifest has to come first. With `hold` set, a request stays open until the test
 * calls answer(), which lets a second check arrive midway. Other tests call helpers directly over
 * tables of input: release URLs, restart arguments, signed comments and the choice of program
 * file.
 */
#include "fake_app.h"
#include "shared/program_file.h"
#include "updater.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;

// Builds a 200 answer whose one platform entry is keyed by update_target(), so this build finds
// it. The download URL ends in the version, "q-9.9.9" for manifest("9.9.9"), which later tests
// compare with the second request. A null `notes` leaves the key out, while "" writes an empty
// string, and the padding in the cap test needs that key to be there.
platform::HttpResult manifest(const std::string& version, const char* notes = nullptr)
{
    // The JSON library reads a braced list as an object only if its elements are all pairs that
    // start with a string. The extra braces around the platform entry make it a list of one such
    // pair; without them "platforms" would become an array.
    nlohmann::json body{{"version", version},
        {"platforms",
            {{update_target(), {{"url", "https://releases.example.com/q-" + version}, {"signature", "SIG"}}}}}};
    if (notes)
        body["notes"] = notes;
    return platform::HttpResponse{200, body.dump()};
}

// GoogleTest builds a new fixture for each test, so queued answers and recorded dialogs do not
// carry over. The table tests go further and declare a local `app` per row, which hides this
// member.
class Updates : public ::testing::Test {
protected:
    void SetUp() override { app.make_state(); }

    // Runs one check; returns whether it has ended.
    bool check(bool interactive)
    {
        // A check that puts up a question ends only after this function has returned, so the
        // callback shares ownership of the flag; a reference to a local would dangle by then.
        // False therefore means "still waiting on return", not "never ends".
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
    // Notes of nothing but white space count as no notes. Notes with text are added after an empty
    // line exactly as they came: the next case keeps its two leading spaces and its final newline.
    EXPECT_EQ(update_question("Quillmere", "9.9.9", std::string(" \n\t \n")),
        "Quillmere 9.9.9 is ready to install. The app restarts to finish.");
    EXPECT_EQ(update_question("Quillmere", "9.9.9", std::string("  Faster inbox.\n")),
        "Quillmere 9.9.9 is ready to install. The app restarts to finish.\n\n  Faster inbox.\n");
    // The signed comments further down spell this target out, so they match only on a build for
    // it.
    EXPECT_EQ(update_target(), "linux-x86_64");
}

TEST_F(Updates, WhatEachOutcomeShowsQuietAndRequested)
{
    // `log` and `dialog_text` are searched for as substrings, so a row may give just the fixed
    // part. The unreadable manifest stops after the colon and leaves the rest of the message open.
    struct Case {
        const char* name;
        std::optional<std::string> unavailable;
        // Nothing is queued for the row without a usable updater: that check has to end without an
        // answer from the network.
        std::optional<platform::HttpResult> answer;
        const char* log;
        std::optional<platform::DialogKind> requested_dialog;
        const char* dialog_text;
    };
    // The running version is 1.0.5. A pre-release sorts before its release, so 1.0.5-rc.1 counts
    // as older and is not offered, just like 1.0.4.
    const Case cases[] = {
        {"no usable updater", std::string("/opt/q is not writable by this user"), std::nullopt,
            "WARN quillmere_desktop_lib::updater: updater unavailable: /opt/q is not writable by this user",
            platform::DialogKind::Warning,
            "Updates are not available in this build.\n/opt/q is not writable by this user"},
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
        // Both modes must log the same line and end the check; only the dialog depends on
        // `interactive`. The app is built anew for each mode because the first run would have used
        // up the answer.
        for (const bool interactive : {false, true}) {
            FakeApp app;
            app.make_state();
            LogCapture log;
            app.fake_installer.unavailable = c.unavailable;
            if (c.answer)
                app.fake_http.answers.push_back(*c.answer);
            // Capturing a local by reference works here because these outcomes put up no question,
            // so the check is over before the variable goes out of scope.
            bool ended = false;
            check_for_updates(app, interactive, [&] { ended = true; });
            EXPECT_TRUE(ended) << c.name;
            EXPECT_TRUE(log.contains(c.log)) << c.name;
            EXPECT_TRUE(app.questions.empty()) << c.name;
            if (!interactive) {
                EXPECT_TRUE(app.dialogs.empty()) << c.name << ": a quiet check says nothing";
                // A quiet check leaves `dialogs` empty, so the lines below, which index its first
                // element, must not be reached.
                continue;
            }
            // ASSERT rather than EXPECT, since indexing an empty vector next would be undefined.
            // It leaves the whole test, so the remaining rows do not run either.
            ASSERT_EQ(app.dialogs.size(), 1u) << c.name;
            EXPECT_EQ(app.dialogs[0].kind, *c.requested_dialog) << c.name;
            EXPECT_EQ(app.dialogs[0].title, "Quillmere") << c.name;
            EXPECT_NE(app.dialogs[0].text.find(c.dialog_text), std::string::npos)
                << c.name << ": " << app.dialogs[0].text;
        }
    }
}

TEST_F(Updates, TheManifestRequest)
{
    // A 204 ends the check at once, which leaves the manifest request as the only one recorded.
    app.fake_http.answers.push_back(platform::HttpResponse{204, ""});
    check(false);
    ASSERT_EQ(app.fake_http.requests.size(), 1u);
    EXPECT_EQ(app.fake_http.requests[0].method, "GET");
    EXPECT_EQ(app.fake_http.requests[0].url, "https://releases.example.com/desktop/prod/latest.json");
    EXPECT_EQ(app.fake_http.requests[0].user_agent, "Quillmere-Desktop/1.0.5 (linux)");
}

TEST_F(Updates, LaterAsksAgainAtTheNextCheck)
{
    // Two rounds with the same version show that "Later" is not remembered: 9.9.9 is offered again
    // by the second check.
    for (int round = 0; round < 2; ++round) {
        // A new capture in each round, so that the first round's log line cannot satisfy the
        // second round's expectation.
        LogCapture log;
        app.fake_http.answers.push_back(manifest("9.9.9", "Faster inbox."));
        EXPECT_FALSE(check(false)) << "the check waits for the answer";
        EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::updater: update available: 9.9.9"));
        // Answered questions stay in the list, so it holds one after the first round and two after
        // the second, and back() is the one just asked.
        ASSERT_EQ(app.questions.size(), static_cast<size_t>(round + 1));
        const auto& question = app.questions.back();
        EXPECT_EQ(question.title, "Update to Quillmere 9.9.9");
        EXPECT_EQ(question.text, "Quillmere 9.9.9 is ready to install. The app restarts to finish.\n\nFaster inbox.");
        EXPECT_EQ(question.accept, "Restart now");
        EXPECT_EQ(question.decline, "Later");
        // Declining ends the check. Without this the second round would join the open question
        // instead of asking for the manifest again.
        question.on_answer(false);
    }
    EXPECT_TRUE(app.fake_installer.installed.empty());
    // Two requests are the two manifests, one per round; a download would have added a third.
    EXPECT_EQ(app.fake_http.requests.size(), 2u) << "nothing downloaded";
}

TEST_F(Updates, RestartNowDownloadsInstallsAndRestarts)
{
    app.fake_http.answers.push_back(manifest("9.9.9"));
    app.fake_http.answers.push_back(platform::HttpResponse{200, "NEW PROGRAM"});
    check(false);
    ASSERT_EQ(app.questions.size(), 1u);
    // Nothing is held here, so download, installation and restart have all run by the time
    // on_answer returns.
    app.questions[0].on_answer(true);
    ASSERT_EQ(app.fake_http.requests.size(), 2u);
    EXPECT_EQ(app.fake_http.requests[1].url, "https://releases.example.com/q-9.9.9");
    ASSERT_EQ(app.fake_installer.installed.size(), 1u);
    // The record lists the downloaded bytes, the key and the signature, in that order. "SIG" comes
    // from the manifest, which shows that the signature travels with the download it belongs to.
    EXPECT_EQ(app.fake_installer.installed[0], (std::vector<std::string>{"NEW PROGRAM", "KEY", "SIG"}));
    EXPECT_EQ(app.fake_installer.restarts, 1);
    EXPECT_TRUE(app.dialogs.empty());
}

TEST_F(Updates, AFailedInstallationIsShownEvenAfterAQuietCheck)
{
    // `install_error` is set only where the download succeeds; the other two rows fail before the
    // installer gets a program. A plain string as `download` is a transport failure, while a
    // response with a status such as 404 is an answer that is refused later.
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
        // The check is quiet, yet an error dialog is expected below: once the user has accepted
        // the question, a failure is no longer kept to the log.
        check_for_updates(app, false, [&] { ended = true; });
        app.questions.at(0).on_answer(true);
        EXPECT_TRUE(ended) << c.name;
        // A failed update must leave the running program alone, whether it was the download or the
        // installation that failed.
        EXPECT_EQ(app.fake_installer.restarts, 0) << c.name;
        EXPECT_TRUE(log.contains(std::string("WARN quillmere_desktop_lib::updater: update failed: ") + c.error))
            << c.name;
        ASSERT_EQ(app.dialogs.size(), 1u) << c.name;
        EXPECT_EQ(app.dialogs[0].kind, platform::DialogKind::Error);
        EXPECT_EQ(app.dialogs[0].text, std::string("The update could not be installed.\n") + c.error);
    }
}

// A check asked for while another is under way (the menu or a second launch, the scheduled
// one) ends with that one: one question, one download, one rename, and every `done` runs.
TEST(JoinedChecks, ASecondCheckJoinsTheOneUnderWay)
{
    using Stage = UpdateRun::Stage;
    // The two `requested` flags are the `interactive` arguments of the first and second check, and
    // `log` is the stage as the joining line names it.
    struct Row {
        const char* name;
        Stage stage; // how far the first check has come when the second arrives
        bool first_requested;
        bool second_requested;
        const char* log;
        const char* notice; // the requested second check's dialog; nothing: none
    };
    // While the first check is still at Checking, a requested second one gets no notice, because
    // the outcome to come will answer it. At Offered and Installing the user would otherwise see
    // no reaction, so a requested check gets a dialog and a quiet one does not.
    const Row rows[] = {
        {"quiet joins quiet while checking", Stage::Checking, false, false, "(checking)", nullptr},
        {"requested joins requested while checking", Stage::Checking, true, true, "(checking)", nullptr},
        {"requested joins quiet while checking", Stage::Checking, false, true, "(checking)", nullptr},
        {"quiet joins the open question", Stage::Offered, true, false, "(offering 9.9.9)", nullptr},
        {"requested joins the open question", Stage::Offered, false, true, "(offering 9.9.9)",
            "The update to Quillmere 9.9.9 is waiting for your answer."},
        {"quiet joins the download", Stage::Installing, true, false, "(installing 9.9.9)", nullptr},
        {"requested joins the download", Stage::Installing, true, true, "(installing 9.9.9)",
            "The update to Quillmere 9.9.9 is already being installed."},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.make_state();
        // Holding the requests freezes the first check at Checking. From there one answer()
        // delivers the manifest and brings it to Offered, and accepting the question starts a
        // download that is held in turn, which is Installing.
        app.fake_http.hold = true;
        app.fake_http.answers = {manifest("9.9.9"), std::string("interrupted after 3 of 9 bytes: Connection closed")};
        bool first_done = false;
        bool second_done = false;
        check_for_updates(app, row.first_requested, [&] { first_done = true; });
        if (row.stage != Stage::Checking)
            app.fake_http.answer();
        if (row.stage == Stage::Installing)
            app.questions.at(0).on_answer(true);
        // Counted once the first check has reached its stage: 1 at Checking and Offered, 2 at
        // Installing, where the download has already been requested. Joining must leave the number
        // as it is.
        const auto requests = app.fake_http.requests.size();

        LogCapture log;
        check_for_updates(app, row.second_requested, [&] { second_done = true; });
        EXPECT_EQ(app.fake_http.requests.size(), requests) << row.name << ": nothing asked anew";
        EXPECT_TRUE(log.contains(std::string("INFO quillmere_desktop_lib::updater: update check already under way ")
            + row.log + "; joining it"))
            << row.name;
        if (row.notice) {
            ASSERT_EQ(app.dialogs.size(), 1u) << row.name;
            EXPECT_EQ(app.dialogs[0].kind, platform::DialogKind::Info) << row.name;
            EXPECT_EQ(app.dialogs[0].text, row.notice) << row.name;
        } else {
            EXPECT_TRUE(app.dialogs.empty()) << row.name;
        }
        EXPECT_FALSE(first_done || second_done) << row.name << ": both wait for the check under way";

        // Run the check to its end: "Later", or a download that is cut off.
        if (row.stage == Stage::Checking)
            app.fake_http.answer();
        // At Checking the question has only just come up; at the other stages it was there before
        // the second check arrived. Either way the joined check must not add another.
        ASSERT_EQ(app.questions.size(), 1u) << row.name << ": one offer";
        if (row.stage != Stage::Installing)
            app.questions[0].on_answer(false);
        else
            app.fake_http.answer();
        EXPECT_TRUE(first_done && second_done) << row.name;
        // `fetch_limits` gains an entry per download, so it is empty in the rows that end with
        // "Later" and has one entry in the Installing rows.
        EXPECT_LE(app.fake_http.fetch_limits.size(), 1u) << row.name << ": one download";

        // Once it has ended, the next check is a check of its own.
        check_for_updates(app, false);
        // Requests are still held, so this last check stops at its manifest request. That adds
        // exactly one: 1 + 1 after a declined offer, 2 + 1 after the download that was cut off.
        // Had the old check not been cleared away, this one would have joined it and added
        // nothing.
        EXPECT_EQ(app.fake_http.requests.size(), requests + 1) << row.name;
    }
}

// A quiet check that a requested one has joined reports its outcome as the requested one would have.
TEST(JoinedChecks, AQuietCheckJoinedByARequestedOneReportsItsOutcome)
{
    struct Row {
        const char* name;
        platform::HttpResult answer;
        platform::DialogKind kind;
        const char* text;
    };
    const Row rows[] = {
        {"up to date", platform::HttpResponse{204, ""}, platform::DialogKind::Info, "Quillmere 1.0.5 is up to date."},
        {"server error", platform::HttpResponse{503, ""}, platform::DialogKind::Warning,
            "Couldn't check for updates.\nthe release server answered 503"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.make_state();
        app.fake_http.hold = true;
        // A single answer serves both checks, since the second one makes no request of its own.
        app.fake_http.answers = {row.answer};
        check_for_updates(app, false);
        // Joining while the answer is outstanding turns the quiet check into one that reports.
        // Alone, it would have shown no dialog for either row.
        check_for_updates(app, true);
        app.fake_http.answer();
        ASSERT_EQ(app.dialogs.size(), 1u) << row.name;
        EXPECT_EQ(app.dialogs[0].kind, row.kind) << row.name;
        EXPECT_EQ(app.dialogs[0].text, row.text) << row.name;
    }
}

// The scheduled check that finds a requested one under way joins it, and the loop goes on
// 6 h after that one has ended.
TEST(JoinedChecks, TheLoopGoesOnAfterTheCheckItJoined)
{
    FakeApp app;
    app.make_state();
    app.fake_http.answers = {manifest("9.9.9")};
    // Starting the loop only schedules the first check; nothing is requested until the test runs
    // the delayed call itself.
    update_loop(app);
    check_for_updates(app, true);
    ASSERT_EQ(app.questions.size(), 1u);
    // Each delayed entry pairs a wait in milliseconds with the call to make after it. Calling it
    // by hand stands in for the wait, and the entry stays in the list, so the size counts how
    // often something was scheduled.
    app.delayed.at(0).second();
    EXPECT_EQ(app.fake_http.requests.size(), 1u);
    EXPECT_EQ(app.delayed.size(), 1u) << "the next check waits for this one to end";
    // The answer ends the check the loop has joined. That runs the loop's own callback too, and
    // only then is the second entry scheduled.
    app.questions[0].on_answer(false);
    ASSERT_EQ(app.delayed.size(), 2u);
    EXPECT_EQ(app.delayed[1].first, 6 * 60 * 60 * 1000);
}

TEST_F(Updates, LoopWaits15sThen6hAfterEachCheckHasEnded)
{
    update_loop(app);
    ASSERT_EQ(app.delayed.size(), 1u);
    EXPECT_EQ(app.delayed[0].first, 15000);
    EXPECT_TRUE(app.fake_http.requests.empty());

    app.fake_http.answers.push_back(platform::HttpResponse{204, ""});
    // The 204 ends this check within the call, so the next wait is already scheduled when it
    // returns. The 6 h run from the end of a check, not from its start.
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

// What the signed file says it is decides, not the unsigned manifest: every trusted comment
// but the one naming the manifest's version and this build's target is refused, whichever
// entry of the manifest the download came from.
TEST(SignedRelease, OnlyTheReleaseTheSignatureNamesInstalls)
{
    // Both manifests below offer the same URL and signature for this build, so one table of
    // expectations serves them. They differ in where the download is found.
    const auto target = update_target();
    const std::string platform_entry = nlohmann::json{{"version", "9.9.9"},
        {"platforms",
            {{target, {{"url", "https://releases.example.com/q-9.9.9"}, {"signature", "SIG"}}},
                {"windows-x86_64", {{"url", "https://releases.example.com/q.msi"}, {"signature", "SIG-W"}}}}}}
                                           .dump();
    // Here "platforms" has no entry for this build, so the download has to come from the `url` and
    // `signature` beside the version. The Windows entry must not be picked in its place.
    const std::string top_level = nlohmann::json{{"version", "9.9.9"}, {"url", "https://releases.example.com/q-9.9.9"},
        {"signature", "SIG"},
        {"platforms", {{"windows-x86_64", {{"url", "https://releases.example.com/q.msi"}, {"signature", "SIG-W"}}}}}}
                                      .dump();
    // `comment` is the signed text the fake installer reports for the download. `refusal` is the
    // start of the reason shown after the dialog's first line and may be cut short.
    struct Row {
        const char* name;
        const char* comment;
        const char* refusal; // nothing: installs
    };
    // The signed version has to equal the offered one exactly, so a newer 9.9.10 is refused too,
    // and so is 9.9.9+2, although build metadata does not count when versions are ordered. Text
    // that is not the product, a version and a target with single spaces between them is refused
    // as not naming a release, before versions or targets are compared.
    const Row rows[] = {
        {"matching", "quillmere 9.9.9 linux-x86_64", nullptr},
        {"older version", "quillmere 1.0.4 linux-x86_64", "the signature is for version 1.0.4, not 9.9.9"},
        {"newer version", "quillmere 9.9.10 linux-x86_64", "the signature is for version 9.9.10, not 9.9.9"},
        {"build metadata differs", "quillmere 9.9.9+2 linux-x86_64", "the signature is for version 9.9.9+2, not 9.9.9"},
        {"other target", "quillmere 9.9.9 windows-x86_64", "the signature is for windows-x86_64, not linux-x86_64"},
        {"missing comment", "",
            "the signature does not name its release: \"\" is not \"quillmere <version> <target>\""},
        {"free text", "quillmere test release", "the signature does not name its release"},
        {"no target", "quillmere 9.9.9", "the signature does not name its release"},
        {"extra word", "quillmere 9.9.9 linux-x86_64 beta", "the signature does not name its release"},
        {"double space", "quillmere 9.9.9  linux-x86_64", "the signature does not name its release"},
        {"other product", "otherapp 9.9.9 linux-x86_64", "the signature does not name its release"},
        {"version with v", "quillmere v9.9.9 linux-x86_64", "the signature does not name its release"},
    };
    // Inside this loop `manifest` is the pointer to one of the two texts and hides the helper
    // function of that name.
    for (const auto* manifest : {&platform_entry, &top_level}) {
        for (const auto& row : rows) {
            const auto name = std::string(manifest == &top_level ? "top-level: " : "platform entry: ") + row.name;
            FakeApp app;
            app.make_state();
            LogCapture log;
            app.fake_installer.signed_comment = row.comment;
            app.fake_http.answers = {platform::HttpResponse{200, *manifest}, platform::HttpResponse{200, "PROGRAM"}};
            check_for_updates(app, false);
            ASSERT_EQ(app.questions.size(), 1u) << name;
            app.questions[0].on_answer(true);
            // Refused rows make two requests as well: the question is asked and the file
            // downloaded before the signed comment is judged.
            ASSERT_EQ(app.fake_http.requests.size(), 2u) << name;
            EXPECT_EQ(app.fake_http.requests[1].url, "https://releases.example.com/q-9.9.9") << name;
            if (!row.refusal) {
                EXPECT_EQ(app.fake_installer.installed.size(), 1u) << name;
                EXPECT_EQ(app.fake_installer.restarts, 1) << name;
                EXPECT_TRUE(app.dialogs.empty()) << name;
                continue;
            }
            EXPECT_TRUE(app.fake_installer.installed.empty()) << name;
            EXPECT_EQ(app.fake_installer.restarts, 0) << name;
            ASSERT_EQ(app.dialogs.size(), 1u) << name;
            EXPECT_EQ(app.dialogs[0].kind, platform::DialogKind::Error) << name;
            // Compared as a prefix because several rows give only the first words of the reason,
            // while the row with the missing comment spells it out in full.
            EXPECT_TRUE(
                app.dialogs[0].text.starts_with(std::string("The update could not be installed.\n") + row.refusal))
                << name << ": " << app.dialogs[0].text;
            EXPECT_TRUE(log.contains(std::string("update failed: ") + row.refusal)) << name;
        }
    }
}

TEST(SignedRelease, AVersionThatIsNotNewerNeverInstalls)
{
    // The manifest says so: nothing is offered.
    FakeApp app;
    app.make_state();
    app.fake_installer.signed_comment = "quillmere 1.0.5 linux-x86_64";
    app.fake_http.answers = {manifest("1.0.5")};
    // The offered 1.0.5 equals the running version, so the check ends at the manifest: no
    // question, no download, and the signed comment plays no part.
    check_for_updates(app, true);
    EXPECT_TRUE(app.questions.empty());
    EXPECT_EQ(app.fake_http.requests.size(), 1u);
    // And the signed comment is held to it too, should the two ever disagree about the running version.
    EXPECT_EQ(signed_release_refusal("quillmere 1.0.4 linux-x86_64", "1.0.4", "linux-x86_64", "1.0.5"),
        "version 1.0.4 is not newer than the running 1.0.5");
    // The comment agrees with the expected version and target here, so the refusal can only come
    // from the last argument, the running version. Equal is not newer: 1.0.5 is refused and 1.0.6
    // passes, with nullopt meaning no objection.
    EXPECT_EQ(signed_release_refusal("quillmere 1.0.5 linux-x86_64", "1.0.5", "linux-x86_64", "1.0.5"),
        "version 1.0.5 is not newer than the running 1.0.5");
    EXPECT_EQ(signed_release_refusal("quillmere 1.0.6 linux-x86_64", "1.0.6", "linux-x86_64", "1.0.5"), std::nullopt);
}

TEST(ReleaseUrls, HttpsOrPlainHttpOnThisMachineOnly)
{
    const std::pair<const char*, bool> rows[] = {
        {"https://releases.quillmere.com/desktop/prod/latest.json", true},
        {"https://203.0.113.9:8443/latest.json", true},
        {"http://127.0.0.1:8767/desktop/prod/latest.json", true},
        {"http://127.45.6.7/latest.json", true},
        {"http://localhost:8767/x", true},
        {"http://LOCALHOST/x", true},
        {"http://[::1]:8767/x", true},
        {"http://0x7f.1/x", true}, // an odd spelling of 127.0.0.1, as the network stack reads it
        {"http://releases.quillmere.com/desktop/prod/latest.json", false},
        {"http://192.0.2.2:8767/latest.json", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://localhost.example.com/x", false},
        {"http://[::ffff:127.0.0.1]/x", false},
        {"http://128.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///home/agent/q.AppImage", false},
        {"//releases.quillmere.com/x", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, allowed] : rows)
        EXPECT_EQ(release_url_allowed(url), allowed) << url;
}

// A refused URL is never fetched: the check fails with a line of its own, and a requested
// check says why.
TEST(ReleaseUrls, ARefusedUrlIsAFailedCheckWithoutAFetch)
{
    auto config = FakeApp::example_config();
    // The braces make a JSON array of one, which replaces the endpoints of the example
    // configuration.
    config.plugins["updater"]["endpoints"] = {"http://releases.example.com/desktop/prod/latest.json"};
    {
        FakeApp app(config);
        app.make_state();
        LogCapture log;
        check_for_updates(app, true);
        // The endpoint is judged before anything is sent, which is why no answer has to be queued
        // for this app.
        EXPECT_TRUE(app.fake_http.requests.empty());
        EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::updater: release URL refused, not https: "
                                 "http://releases.example.com/desktop/prod/latest.json"));
        ASSERT_EQ(app.dialogs.size(), 1u);
        EXPECT_EQ(app.dialogs[0].text,
            "Couldn't check for updates.\nthe release endpoint is not https: "
            "http://releases.example.com/desktop/prod/latest.json");
    }
    {
        FakeApp app;
        app.make_state();
        LogCapture log;
        // In this case the endpoint is fine and the URL inside the manifest is refused. That
        // happens while the manifest is being read, so the user is never offered an update that
        // could not be fetched.
        app.fake_http.answers = {platform::HttpResponse{200,
            nlohmann::json{{"version", "9.9.9"},
                {"platforms",
                    {{update_target(), {{"url", "http://mirror.example.com/q-9.9.9"}, {"signature", "SIG"}}}}}}
                .dump()}};
        check_for_updates(app, false);
        EXPECT_EQ(app.fake_http.requests.size(), 1u) << "only the manifest";
        EXPECT_TRUE(app.questions.empty());
        EXPECT_TRUE(log.contains("release URL refused, not https: http://mirror.example.com/q-9.9.9"));
        EXPECT_TRUE(
            log.contains("update check failed: the update's download is not https: http://mirror.example.com/q-9.9.9"));
    }
    // Redirects are held to the same rule by the HTTP client.
    FakeApp app;
    app.make_state();
    // No download answer is queued: the loop below looks only at the requests as recorded, the
    // manifest's and the download's.
    app.fake_http.answers = {manifest("9.9.9")};
    check_for_updates(app, false);
    app.questions.at(0).on_answer(true);
    for (const auto& request : app.fake_http.requests) {
        // Asserted first because the next two lines call it; a request without this callback would
        // have no rule for redirects.
        ASSERT_TRUE(request.redirect_allowed) << request.url;
        EXPECT_TRUE(request.redirect_allowed("https://cdn.example.com/q"));
        EXPECT_FALSE(request.redirect_allowed("http://cdn.example.com/q"));
    }
}

TEST(ManifestCap, AManifestPastItsCapFailsTheCheck)
{
    // Notes padded so that the whole answer is the cap, or one byte over it.
    const auto padded = [](std::uint64_t size) {
        auto body = std::get<platform::HttpResponse>(manifest("9.9.9", "")).body;
        // The pattern is ten characters long, and 9 steps past `"notes":"` to the place between
        // the two empty quotes. The search relies on dump() writing no spaces after colons.
        const auto notes = body.find(R"("notes":"")") + 9;
        // Fills up with exactly the missing bytes; an x needs no escaping in JSON, so the text
        // stays valid and one character is one byte. `size` must not be below the unpadded length,
        // or the unsigned subtraction would wrap around.
        body.insert(notes, std::string(size - body.size(), 'x'));
        return body;
    };
    // The limit is inclusive: an answer of exactly kManifestBodyLimit bytes is still read and
    // offered, and a single byte more fails the check.
    const struct {
        const char* name;
        std::uint64_t size;
        const char* log;
    } rows[] = {
        {"at the cap", kManifestBodyLimit, "update available: 9.9.9"},
        {"one byte over", kManifestBodyLimit + 1, "update check failed: the answer is larger than 256 KiB"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.make_state();
        LogCapture log;
        app.fake_http.answers = {platform::HttpResponse{200, padded(row.size)}};
        check_for_updates(app, false);
        ASSERT_EQ(app.fake_http.requests.size(), 1u) << row.name;
        EXPECT_EQ(app.fake_http.requests[0].body_limit, kManifestBodyLimit) << row.name;
        EXPECT_TRUE(log.contains(row.log)) << row.name;
    }
}

TEST_F(Updates, TheDownloadIsStreamedWithASizeLimit)
{
    app.fake_http.answers = {manifest("9.9.9"), platform::HttpResponse{200, "NEW PROGRAM"}};
    check(false);
    app.questions.at(0).on_answer(true);
    // 512 MiB, or 536870912 bytes. The braces matter: they make a vector holding this one number,
    // where parentheses would make one with that many zeros.
    EXPECT_EQ(app.fake_http.fetch_limits, std::vector<std::uint64_t>{512ull * 1024 * 1024});
    // The manifest has a whole-exchange limit; the download only a stall limit, however long it runs.
    ASSERT_EQ(app.fake_http.requests.size(), 2u);
    // Limits are in milliseconds, and 0 means that kind of limit is not set.
    EXPECT_EQ(app.fake_http.requests[0].timeout_ms, 30000);
    EXPECT_EQ(app.fake_http.requests[0].stall_timeout_ms, 0);
    EXPECT_EQ(app.fake_http.requests[1].timeout_ms, 0);
    EXPECT_EQ(app.fake_http.requests[1].stall_timeout_ms, 60000);
    ASSERT_EQ(app.fake_installer.installed.size(), 1u);
    EXPECT_EQ(app.fake_installer.installed[0][0], "NEW PROGRAM");

    // No file beside the program, no download.
    FakeApp other;
    other.make_state();
    // The place for the new file is prepared before the download is requested, so this failure
    // leaves the manifest as the only request. The user has accepted by then and is told the
    // reason, although the check was quiet.
    other.fake_installer.stage_error = "cannot write beside /opt/q: Read-only file system";
    other.fake_http.answers = {manifest("9.9.9")};
    check_for_updates(other, false);
    other.questions.at(0).on_answer(true);
    EXPECT_EQ(other.fake_http.requests.size(), 1u);
    ASSERT_EQ(other.dialogs.size(), 1u);
    EXPECT_EQ(
        other.dialogs[0].text, "The update could not be installed.\ncannot write beside /opt/q: Read-only file system");
}

// The timings' stall limit (a test build's shorter one here) reaches the download.
TEST(UpdaterConfig, DownloadStallLimit)
{
    auto config = FakeApp::example_config();
    // Differs from the 60000 that the example configuration gives in the test above, so the
    // expected 2000 can only have come from this setting.
    config.timings.download_stall_ms = 2000;
    FakeApp app(config);
    app.make_state();
    app.fake_http.answers = {manifest("9.9.9")};
    check_for_updates(app, false);
    app.questions.at(0).on_answer(true);
    ASSERT_EQ(app.fake_http.requests.size(), 2u);
    EXPECT_EQ(app.fake_http.requests[1].stall_timeout_ms, 2000);
}

TEST_F(Updates, LeftoversOfAKilledInstallGoAtStart)
{
    update_loop(app);
    // The sweep happens as the loop starts, before its first scheduled check has run.
    EXPECT_EQ(app.fake_installer.leftover_sweeps, 1);
    FakeApp packaged;
    // The same setting that makes a check report the updater as unavailable also has to keep the
    // loop from sweeping.
    packaged.fake_installer.unavailable = "/usr/bin/quillmere-desktop is not writable by this user";
    update_loop(packaged);
    EXPECT_EQ(packaged.fake_installer.leftover_sweeps, 0) << "nothing of ours beside a packaged program";
}

TEST(Restart, OnlyLastingSwitchesAreReplayed)
{
    // Each row pairs the full argument list, program path first, with what the restarted program
    // is given. Only `--notify-trace=` survives, with order and repeats kept. Links, `--hidden`
    // and one-time actions are dropped, since replaying them would repeat something already done.
    // An empty list, without even a program path, has to work too.
    const std::pair<std::vector<std::string>, std::vector<std::string>> rows[] = {
        {{"/apps/q"}, {}},
        {{"/apps/q", "--hidden"}, {}},
        {{"/apps/q", "quillmere://inbox/3", "--hidden"}, {}},
        {{"/apps/q", "--notify-trace=/tmp/t.jsonl", "--hidden"}, {"--notify-trace=/tmp/t.jsonl"}},
        {{"/apps/q", "--check-for-updates", "--test-notification", "--open=/inbox/7", "--test-badge=3",
             "--test-window=minimize", "--test-click=x", "--sound-name=bell", "--test-push-token=t"},
            {}},
        {{"/apps/q", "quillmere://open", "--notify-trace=a", "--notify-trace=b"},
            {"--notify-trace=a", "--notify-trace=b"}},
        {{}, {}},
    };
    // back() on an empty vector is undefined, and the last row has no arguments, so its failure
    // message needs the guard.
    for (const auto& [args, expected] : rows)
        EXPECT_EQ(restart_arguments(args), expected) << (args.empty() ? "" : args.back());
}

TEST(ProgramFile, AnInheritedAppImageIsNotOurs)
{
    struct Row {
        const char* name;
        const char* executable;
        const char* appimage;
        const char* appdir;
        const char* expected;
    };
    // The image counts as ours only if the executable lies inside the mount directory; otherwise
    // the variables came from another program, and the executable itself is the answer. Whole path
    // components are compared, so /tmp/.mount_Q does not contain /tmp/.mount_Q2/usr/bin/q, while a
    // trailing slash makes no difference. "/" would contain every path and is therefore not
    // accepted as a mount.
    const Row rows[] = {
        {"no AppImage", "/home/a/Apps/quillmere-desktop", "", "", "/home/a/Apps/quillmere-desktop"},
        {"running from the image", "/tmp/.mount_QuillmXyz/usr/bin/quillmere-desktop", "/home/a/Apps/Quillmere.AppImage",
            "/tmp/.mount_QuillmXyz", "/home/a/Apps/Quillmere.AppImage"},
        {"mount with a trailing slash", "/tmp/.mount_Q/usr/bin/q", "/home/a/Q.AppImage", "/tmp/.mount_Q/",
            "/home/a/Q.AppImage"},
        {"another app's image", "/home/a/Apps/quillmere-desktop", "/home/a/Apps/Browser.AppImage",
            "/tmp/.mount_BrowsAbc", "/home/a/Apps/quillmere-desktop"},
        {"APPIMAGE without its mount", "/opt/q/quillmere-desktop", "/home/a/Browser.AppImage", "",
            "/opt/q/quillmere-desktop"},
        {"a mount whose name is a prefix", "/tmp/.mount_Q2/usr/bin/q", "/home/a/Other.AppImage", "/tmp/.mount_Q",
            "/tmp/.mount_Q2/usr/bin/q"},
        {"the whole file system as mount", "/opt/q/quillmere-desktop", "/home/a/Browser.AppImage", "/",
            "/opt/q/quillmere-desktop"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::choose_program_file(row.executable, row.appimage, row.appdir), row.expected) << row.name;
}

} // namespace
} // namespace quillmere
