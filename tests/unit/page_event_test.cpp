/*
 * Runs the script made by page_event_script() in a QJSEngine with a stub window and reads back
 * what it dispatched. The stub's origin stands for the document's, so the script's own check
 * decides whether the event is heard. Text that escaped from its string literal would define a
 * global named hacked, which Heard::other reports.
 */
#include "shared/page_event.h"

#include <QJSEngine>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using nlohmann::json;

const std::vector<std::string> kOrigins{"https://dash.example.com", "http://localhost:8765", "app://localhost"};

// Runs `script` in a window whose document has `origin`: the events it heard, as JSON text
// ([[name, detail], …]), and whether anything else ran.
struct Heard {
    std::string events;
    bool other = false;
};

Heard run_in(const std::string& origin, const std::string& script)
{
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("origin"), QString::fromStdString(origin));
    // Just enough of a browser for the script: dispatchEvent records type and detail, and a
    // missing detail becomes null, as in the DOM.
    engine.evaluate(QStringLiteral("var heard = []; var window = { location: { origin: origin }, "
                                   "dispatchEvent: function(e) { heard.push([e.type, e.detail]); return true; } }; "
                                   "function CustomEvent(type, init) { this.type = type; this.detail = init && "
                                   "'detail' in init ? init.detail : null; }"));
    // A script that fails to parse or throws would otherwise look the same as one that is not
    // heard.
    const auto result = engine.evaluate(QString::fromStdString(script));
    EXPECT_FALSE(result.isError()) << result.toString().toStdString() << "\n" << script;
    // typeof accepts an undeclared name, so an untouched engine answers false here rather than
    // with an error.
    return {engine.evaluate(QStringLiteral("JSON.stringify(heard)")).toString().toStdString(),
        engine.evaluate(QStringLiteral("typeof hacked !== 'undefined'")).toBool()};
}

TEST(PageEvent, OnlyTheCallingDocumentsHearIt)
{
    struct Case {
        const char* origin;
        std::vector<std::string> origins;
        bool heard;
    };
    // Origins must match as a whole: neither a longer host that begins with a listed one nor
    // another port counts, and an empty list lets no document hear.
    const Case cases[] = {
        {"https://dash.example.com", kOrigins, true},
        {"http://localhost:8765", kOrigins, true},
        {"app://localhost", kOrigins, true},
        {"https://dash.example.com.evil.example", kOrigins, false},
        {"http://localhost:8766", kOrigins, false},
        {"null", kOrigins, false}, // an engine error page, a data: document
        {"https://dash.example.com", {}, false},
    };
    const auto detail = json{{"state", "unavailable"}};
    for (const auto& c : cases)
        EXPECT_EQ(run_in(c.origin, page_event_script("quillmere:push", detail, c.origins)).events,
            c.heard ? R"([["quillmere:push",{"state":"unavailable"}]])" : "[]")
            << c.origin;
}

TEST(PageEvent, NamesAndDetailsArriveAsDataWhateverTheyHold)
{
    struct Case {
        const char* name;
        std::string event;
        json detail;
        const char* heard;
    };
    // The last column is JSON text from JSON.stringify, which escapes quotes and line feeds but
    // leaves U+2028/9 raw. The literals with hex escapes are split because a following "b" or "c"
    // would be read as another hex digit.
    const Case cases[] = {
        {"no detail", "quillmere:resume", nullptr, R"([["quillmere:resume",null]])"},
        {"quotes and a script end", "quillmere:notification-reply",
            {{"text", "It's \"done\" </script><script>hacked=1</script>\n"}},
            R"([["quillmere:notification-reply",{"text":"It's \"done\" </script><script>hacked=1</script>\n"}]])"},
        {"code in a string", "quillmere:x", "'); hacked = 1; ('", R"([["quillmere:x","'); hacked = 1; ('"]])"},
        {"code in the name", "a\"); hacked = 1; (\"", json::object(), R"([["a\"); hacked = 1; (\"",{}]])"},
        {"line separators", "quillmere:x",
            "a\xE2\x80\xA8"
            "b\xE2\x80\xA9"
            "c",
            "[[\"quillmere:x\",\"a\xE2\x80\xA8"
            "b\xE2\x80\xA9"
            "c\"]]"},
    };
    for (const auto& c : cases) {
        const auto script = page_event_script(c.event, c.detail, kOrigins);
        // Raw, U+2028/9 would end the string literal in engines before ES2019.
        EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << c.name;
        EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos) << c.name;
        const auto heard = run_in("https://dash.example.com", script);
        EXPECT_EQ(heard.events, c.heard) << c.name;
        EXPECT_FALSE(heard.other) << c.name;
    }
}

TEST(PageEvent, InvalidTextIsReplacedNotThrown)
{
    // 0xFF never occurs in UTF-8, and by default the JSON library throws when dumping it. Here it
    // must arrive as U+FFFD, the bytes EF BF BD.
    const auto heard = run_in("https://dash.example.com",
        page_event_script("quillmere:x",
            "a\xFF"
            "b",
            kOrigins));
    EXPECT_EQ(heard.events,
        "[[\"quillmere:x\",\"a\xEF\xBF\xBD"
        "b\"]]");
}

} // namespace
} // namespace quillmere::platform
