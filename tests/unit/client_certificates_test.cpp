/*
 * Covers how a client certificate is chosen for a server, first through the pure decision and the
 * server key, then along the whole path from the main window's handler to the stored file. The
 * fixture builds a fake app over a temporary data folder. A request leaves a slot that stays empty
 * until an answer arrives, either at once or when the test calls chosen on the question recorded
 * in certificate_questions. The window has to exist before a request, because the handler is
 * reached through it.
 */
#include "fake_app.h"
#include "app_state.h"
#include "client_certificates.h"
#include "main_window.h"
#include "shared/json_file.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

const platform::ClientCertificate kAlice{"aa11", "Alice", "Corp CA", "2030-01-01"};
const platform::ClientCertificate kBob{"bb22", "Bob", "Corp CA", "2029-06-30"};

TEST(ClientCertificateDecision, SendsOnlyWhatWasChosenForADashboardServer)
{
    using Step = ClientCertificateStep;
    struct Case {
        const char* name;
        bool dashboard;
        // The fingerprint stored for this server; nullopt means no choice has been stored.
        std::optional<std::string> remembered;
        std::vector<platform::ClientCertificate> offered;
        ClientCertificateDecision expected;
    };
    // A remembered fingerprint counts only while it is among those offered. With "cc33" remembered
    // and aa11 and bb22 offered, the step is Ask with an empty fingerprint, so a stale choice is
    // neither sent nor turned into a silent refusal. The last row shows that the dashboard flag
    // outranks a stored choice.
    const Case cases[] = {
        {"first time: ask", true, std::nullopt, {kAlice, kBob}, {Step::Ask, ""}},
        {"remembered and offered: send it", true, "bb22", {kAlice, kBob}, {Step::Send, "bb22"}},
        {"remembered but gone: ask again", true, "cc33", {kAlice, kBob}, {Step::Ask, ""}},
        {"nothing offered: none", true, std::nullopt, {}, {Step::SendNone, ""}},
        {"remembered, nothing offered: none", true, "aa11", {}, {Step::SendNone, ""}},
        {"another site: none, unasked", false, std::nullopt, {kAlice}, {Step::SendNone, ""}},
        {"another site, even with a choice for it: none", false, "aa11", {kAlice}, {Step::SendNone, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_client_certificate(c.dashboard, c.remembered, c.offered), c.expected) << c.name;
}

TEST(ClientCertificateServer, IsHostAndPort)
{
    // This text is the key a choice is stored under, so different spellings of one server must
    // give the same key. The host is lower-cased, the path dropped and 443 filled in when no port
    // is named; an IPv6 host keeps its brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"https://dash.example.com/", "dash.example.com:443"},
        {"https://dash.example.com:8443/inbox", "dash.example.com:8443"},
        {"https://DASH.example.com", "dash.example.com:443"},
        {"https://[::1]:9000", "[::1]:9000"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(client_certificate_server(QUrl(url)), expected) << url;
}

class ClientCertificates : public ::testing::Test {
protected:
    ClientCertificates() : app(FakeApp::example_config(), dir.path()) { }
    void SetUp() override
    {
        // State first, then the window; a false result from create_main_window means it was
        // created without an error.
        app.make_state();
        ASSERT_FALSE(create_main_window(app, false));
    }

    // Asks through the main window's handler as the engine does; the answer, once given.
    std::shared_ptr<std::optional<std::optional<std::string>>> request(
        FakeApp& target, const char* server, std::vector<platform::ClientCertificate> offered = {kAlice, kBob})
    {
        // Two layers of optional keep three outcomes apart: outer empty means no answer yet, inner
        // empty means answered with no certificate, and a string is the fingerprint to send. The
        // callback shares ownership of the slot, so an answer that comes after this helper has
        // returned still has somewhere to go.
        auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
        target.main()->handlers.on_client_certificate({QUrl(server), std::move(offered)},
            [answer](std::optional<std::string> fingerprint) { *answer = fingerprint; });
        return answer;
    }

    // Reads the file again on each call, so the tests compare what reached the disk and not what
    // the app holds in memory.
    nlohmann::json remembered() { return platform::read_json_object(dir.path() + "/client-certificates.json"); }

    // Must stay declared before app: members are initialised in declaration order, and app's
    // constructor takes dir.path().
    TempDir dir;
    FakeApp app;
};

TEST_F(ClientCertificates, TheChoiceIsRememberedPerServerAndUsedSilentlyAfterARestart)
{
    auto first = request(app, "https://dash.example.com/");
    ASSERT_EQ(app.certificate_questions.size(), 1u);
    EXPECT_EQ(app.certificate_questions[0].server, "dash.example.com:443");
    EXPECT_EQ(app.certificate_questions[0].offered, (std::vector<platform::ClientCertificate>{kAlice, kBob}));
    EXPECT_FALSE(*first) << "nothing goes before the user chose";
    // Answering the recorded question is what fills the slot and writes the file.
    app.certificate_questions[0].chosen("bb22");
    EXPECT_EQ(*first, std::optional<std::optional<std::string>>(std::optional<std::string>("bb22")));
    EXPECT_EQ(remembered(), (nlohmann::json{{"dash.example.com:443", "bb22"}}));

    // A new process over the same data folder.
    FakeApp restarted(FakeApp::example_config(), dir.path());
    // The second app shares nothing with the first but the folder, so the silent answer below can
    // only come from the stored file.
    restarted.make_state();
    ASSERT_FALSE(create_main_window(restarted, false));
    auto again = request(restarted, "https://dash.example.com/");
    EXPECT_TRUE(restarted.certificate_questions.empty());
    EXPECT_EQ(*again, std::optional<std::optional<std::string>>(std::optional<std::string>("bb22")));

    // Another server of the dashboard has a choice of its own.
    request(restarted, "https://inbox.example.com/");
    ASSERT_EQ(restarted.certificate_questions.size(), 1u);
    EXPECT_EQ(restarted.certificate_questions[0].server, "inbox.example.com:443");
}

TEST_F(ClientCertificates, SendingNoneIsNotRememberedAndOtherSitesAreNeverAsked)
{
    auto declined = request(app, "https://dash.example.com/");
    ASSERT_EQ(app.certificate_questions.size(), 1u);
    app.certificate_questions[0].chosen(std::nullopt);
    // The inner optional is spelled out so that the outer one is engaged: this expects "answered,
    // with none", whereas a plain nullopt would mean "not answered".
    EXPECT_EQ(*declined, std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_TRUE(remembered().empty());
    request(app, "https://dash.example.com/");
    EXPECT_EQ(app.certificate_questions.size(), 2u) << "asked again next time";

    // The count stays at 2 from the dashboard requests above. The "2 offered" in the log line
    // comes from request's default list, kAlice and kBob.
    LogCapture log;
    auto foreign = request(app, "https://sso.example.org/");
    EXPECT_EQ(app.certificate_questions.size(), 2u);
    EXPECT_EQ(*foreign, std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_TRUE(log.contains("client certificate for sso.example.org:443: none sent (2 offered)"));
}

TEST_F(ClientCertificates, RequestsWhileTheQuestionIsOpenShareItsAnswer)
{
    auto document = request(app, "https://dash.example.com/");
    auto fetch = request(app, "https://dash.example.com/");
    auto other = request(app, "https://inbox.example.com/");
    ASSERT_EQ(app.certificate_questions.size(), 2u) << "one question per server";
    app.certificate_questions[0].chosen("aa11");
    const auto sent = std::optional<std::optional<std::string>>(std::optional<std::string>("aa11"));
    EXPECT_EQ(*document, sent);
    EXPECT_EQ(*fetch, sent);
    // Answering the first server's question must not release a request that waits for the other
    // one.
    EXPECT_FALSE(*other);
    app.certificate_questions[1].chosen(std::nullopt);
    EXPECT_EQ(*other, std::optional<std::optional<std::string>>(std::optional<std::string>()));
    // Answered, the question is over: the next request for a server without a choice asks anew.
    request(app, "https://inbox.example.com/");
    EXPECT_EQ(app.certificate_questions.size(), 3u);
}

TEST_F(ClientCertificates, TheStartPageWaitsWhileTheUserChooses)
{
    // Taking the window for the start page would drop the load waiting for the certificate.
    const auto run_delayed = [this] {
        // The queue is moved out before anything runs, because a task may put itself back into
        // app.delayed and would otherwise change the container being walked. The delays are
        // ignored, so time passes only when a test calls this.
        auto tasks = std::move(app.delayed);
        app.delayed.clear();
        for (auto& [delay, task] : tasks)
            task();
    };
    request(app, "https://dash.example.com/");
    ASSERT_EQ(app.certificate_questions.size(), 1u);
    EXPECT_TRUE(client_certificate_question_open(app));
    run_delayed();
    EXPECT_FALSE(app.state()->start_page_shown.load());
    // With the question open, the task showed nothing and queued exactly one successor, which the
    // second run_delayed then executes.
    ASSERT_EQ(app.delayed.size(), 1u) << "looks again later";
    app.certificate_questions[0].chosen("aa11");
    EXPECT_FALSE(client_certificate_question_open(app));
    // Answered, and still no answer from the dashboard: the start page takes the wait.
    run_delayed();
    EXPECT_TRUE(app.state()->start_page_shown.load());
}

TEST_F(ClientCertificates, WithoutAStoreTheChoiceStillGoesOut)
{
    // Switched on after SetUp, so the window is built normally and storing fails from the request
    // onwards, including when the choice is made.
    app.store_fails = true;
    auto answer = request(app, "https://dash.example.com/");
    ASSERT_EQ(app.certificate_questions.size(), 1u);
    LogCapture log;
    app.certificate_questions[0].chosen("aa11");
    EXPECT_EQ(*answer, std::optional<std::optional<std::string>>(std::optional<std::string>("aa11")));
}

} // namespace
} // namespace quillmere
