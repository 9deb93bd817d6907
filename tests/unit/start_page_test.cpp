/*
 * Checks what the start page learns about why it is shown. The first test turns notices into JSON
 * with start_page_state and into an address with start_page_url, including values out of range.
 * The second shows a notice through show_start_page and then asks for it with handle_page_call
 * from three origins, of which only the start page's own main document gets an answer.
 */
#include "fake_app.h"
#include "commands.h"
#include "start_page.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeApp;

// `told` is the complete dump, so the order of the keys and the explicit nulls are part of the
// check.
struct StateCase {
    const char* name;
    StartPageNotice notice;
    const char* told;
};

// What the start page says and waits for comes from here alone: every value within what the
// page can show, whatever a caller handed in.
TEST(StartPageState, TheNoticeAsThePageIsToldIt)
{
    const CertificateNotice certificate{"dash.example.com", "expired", "Corp Root"};
    // The wait is held between 0 and 120000: the largest int becomes 120000 and -5000 becomes 0. A
    // status outside the HTTP range, such as 5031 or 0, turns into null while the rest of the
    // notice stays. Certificate details pass only together with the Certificate reason, and
    // Waiting is told as a null reason.
    const StateCase cases[] = {
        {"waiting", {StartPageReason::Waiting, std::nullopt, std::nullopt},
            R"({"reason":null,"status":null,"wait":null,"certificate":null})"},
        {"unavailable", {StartPageReason::Unavailable, 503, 5000},
            R"({"reason":"unavailable","status":503,"wait":5000,"certificate":null})"},
        {"stopped", {StartPageReason::Stopped, std::nullopt, 30000},
            R"({"reason":"stopped","status":null,"wait":30000,"certificate":null})"},
        {"proxy", {StartPageReason::Proxy, std::nullopt, std::nullopt},
            R"({"reason":"proxy","status":null,"wait":null,"certificate":null})"},
        {"certificate", {StartPageReason::Certificate, std::nullopt, std::nullopt, certificate},
            R"({"reason":"certificate","status":null,"wait":null,"certificate":{"host":"dash.example.com","error":"expired","issuer":"Corp Root"}})"},
        {"a certificate without its reason", {StartPageReason::Stopped, std::nullopt, 3000, certificate},
            R"({"reason":"stopped","status":null,"wait":3000,"certificate":null})"},
        {"the longest wait", {StartPageReason::Unavailable, 429, 120000},
            R"({"reason":"unavailable","status":429,"wait":120000,"certificate":null})"},
        {"a longer wait is capped", {StartPageReason::Waiting, std::nullopt, std::numeric_limits<int>::max()},
            R"({"reason":null,"status":null,"wait":120000,"certificate":null})"},
        {"a negative wait is none", {StartPageReason::Stopped, std::nullopt, -5000},
            R"({"reason":"stopped","status":null,"wait":0,"certificate":null})"},
        {"not an HTTP status", {StartPageReason::Unavailable, 5031, 5000},
            R"({"reason":"unavailable","status":null,"wait":5000,"certificate":null})"},
        {"nor this", {StartPageReason::Unavailable, 0, 5000},
            R"({"reason":"unavailable","status":null,"wait":5000,"certificate":null})"},
    };
    for (const auto& c : cases) {
        auto told = start_page_state(c.notice, platform::Timings{});
        // The timings are the same for each row; the next test checks them in full.
        told.erase("timings");
        EXPECT_EQ(told.dump(), c.told) << c.name;
    }
    // The address names the same, capped.
    EXPECT_EQ(start_page_url({StartPageReason::Waiting, std::nullopt, std::numeric_limits<int>::max()}).query(),
        "wait=120000");
}

// The start page asks for its notice; no other page may, and what it learns is what the shell showed.
TEST(StartPageState, OnlyTheStartPageIsAnswered)
{
    FakeApp app;
    app.make_state();
    app.add_main_window();
    // This notice is what the first reply must repeat.
    show_start_page(app, "test", {StartPageReason::Unavailable, 503, 5000});
    std::vector<CommandReply> replies;
    const auto respond = [&](CommandReply reply) { replies.push_back(std::move(reply)); };
    // The query claims a certificate problem and names an issuer, yet the reply must carry the
    // notice shown above: a page's address does not decide what it is told.
    handle_page_call(app, kStartPageNoticeCommand, json::object(),
        CallOrigin{"main", true, QUrl("app://localhost/index.html?reason=certificate&issuer=Call%20us")}, respond);
    handle_page_call(app, kStartPageNoticeCommand, json::object(),
        CallOrigin{"main", true, QUrl("https://dash.example.com/")}, respond);
    handle_page_call(app, kStartPageNoticeCommand, json::object(),
        CallOrigin{"main", false, QUrl("app://localhost/index.html")}, respond);
    // ASSERT, because the lines below index into the replies; it also proves that each call was
    // answered before it returned.
    ASSERT_EQ(replies.size(), 3u);
    ASSERT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].value.dump(),
        R"({"reason":"unavailable","status":503,"wait":5000,"certificate":null,)"
        R"("timings":{"retryMs":5000,"retryMaxMs":30000,"checkMs":8000,"maxWaitMs":120000}})");
    EXPECT_FALSE(replies[1].ok) << "not one of the dashboard's commands";
    EXPECT_FALSE(replies[2].ok) << "a frame";
}

} // namespace
} // namespace quillmere
