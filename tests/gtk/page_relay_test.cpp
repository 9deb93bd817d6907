#include "gtk/page_relay_gtk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

TEST(RelayMessages, TakesOnlyWhatTheRelaySends)
{
    struct Case {
        const char* json;
        bool taken;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"hello","token":"t1","origin":"https://a","url":"https://a/"})", true},
        {R"({"kind":"call","token":"t1","origin":"https://a","url":"https://a/x","command":"c","args":"{}"})", true},
        // No token, no document, no command: nothing the relay would send.
        {R"({"kind":"call","origin":"https://a","url":"https://a/","command":"c","args":"{}"})", false},
        {R"({"kind":"call","token":"t1","origin":"https://a","command":"c","args":"{}"})", false},
        {R"({"kind":"call","token":"t1","origin":"https://a","url":"https://a/","args":"{}"})", false},
        {R"({"kind":"call","token":7,"url":"https://a/","command":"c"})", false},
        {R"({"kind":"other","token":"t1","url":"https://a/"})", false},
        {R"(["call"])", false},
        {"not json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_relay_message(c.json).has_value(), c.taken) << c.json;
}

TEST(RelayMessages, CallArgumentsAreTheirJsonOrNone)
{
    const auto call = parse_relay_message(
        R"({"kind":"call","token":"t","origin":"o","url":"u","command":"c","args":"{\"a\":[1,2]}"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->kind, RelayMessage::Kind::Call);
    EXPECT_EQ(call->args, nlohmann::json::parse(R"({"a":[1,2]})"));
    const auto broken
        = parse_relay_message(R"({"kind":"call","token":"t","origin":"o","url":"u","command":"c","args":"{a"})");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->args, nlohmann::json::object());
}

// The document a call comes from is the one committed last: a relay that greets later in the
// same document, or one of a document gone since, never calls.
TEST(DocumentTokens, OnlyTheFirstGreetingAfterEachCommitCalls)
{
    DocumentToken document;
    EXPECT_FALSE(document.current("a"));
    document.committed();
    document.hello("a");
    EXPECT_TRUE(document.current("a"));
    document.hello("b"); // a second greeting in the same document
    EXPECT_TRUE(document.current("a"));
    EXPECT_FALSE(document.current("b"));

    document.committed(); // a new document: the old relay's calls are refused from now on
    EXPECT_FALSE(document.current("a"));
    document.hello("c");
    EXPECT_TRUE(document.current("c"));
    EXPECT_FALSE(document.current("a"));

    document.committed();
    document.hello(""); // no token: nobody calls in this document
    EXPECT_FALSE(document.current(""));
    document.hello("d");
    EXPECT_FALSE(document.current("d"));
}

TEST(RelayReplies, CarryTheValueOrTheError)
{
    EXPECT_EQ(relay_reply(true, nlohmann::ordered_json{{"b", 1}, {"a", 2}}, "ignored"),
        R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(relay_reply(false, nullptr, "refused"), R"({"ok":false,"error":"refused"})");
    // Text that is not UTF-8 still makes a reply the page can read.
    EXPECT_EQ(relay_reply(true, std::string("\xff"), ""), "{\"ok\":true,\"value\":\"\xEF\xBF\xBD\"}");
}

} // namespace
} // namespace quillmere::platform
