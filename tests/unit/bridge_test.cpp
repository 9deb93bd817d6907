/*
 * Evaluates the bootstrap script in a bare JavaScript engine and reads back the object it leaves
 * on the window, so the tests judge what a page would find and not the script's text. The
 * Bootstrap tests go through run_bootstrap. The others need no script: a table puts combinations
 * of window, frame and address to is_call_permitted, and the last test calls
 * matches_remote_pattern directly.
 */
#include "bridge.h"
#include "fake_app.h"
#include "url.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Runs the bootstrap, then `then`, in a window that is a plain event target; the object as JSON.
QJsonObject run_bootstrap(const std::string& script, const char* then = "")
{
    // A new engine for each call, so listeners and globals of one run cannot reach the next.
    QJSEngine engine;
    // Only a third argument of exactly true counts as capture; an options object would be recorded
    // as false. Firing calls the listeners of that name in the order they were added, with an
    // event that holds nothing but its detail.
    engine.evaluate(QStringLiteral("var window = { listeners: [], addEventListener: function(name, f, capture) { "
                                   "this.listeners.push({name: name, f: f, capture: capture === true}); }, "
                                   "fire: function(name, detail) { this.listeners.forEach(function(l) { if (l.name === "
                                   "name) l.f({detail: detail}); "
                                   "}); } };"));
    for (const auto& source : {QString::fromStdString(script), QString::fromUtf8(then)}) {
        const auto result = engine.evaluate(source);
        // An exception thrown by either script arrives here as an error value. The expectation
        // does not end the run, so the object is still read afterwards.
        EXPECT_FALSE(result.isError()) << result.toString().toStdString();
    }
    // If a script has deleted the object, JSON.stringify gives undefined, whose text is no JSON,
    // and the caller gets an empty object.
    const auto json = engine.evaluate(QStringLiteral("JSON.stringify(window.__QUILLMERE_DESKTOP)")).toString();
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

TEST(Bootstrap, CarriesTheConfiguredValues)
{
    const Flavour flavour{"prod", *parse_absolute_url("https://dash.example.com"), {}};
    const auto object = run_bootstrap(bootstrap_script(flavour, "1.0.5"));
    EXPECT_EQ(object.value("appUrl").toString(), "https://dash.example.com"); // no trailing slash
    EXPECT_EQ(object.value("version").toString(), "1.0.5");
    EXPECT_EQ(object.value("flavour").toString(), "prod");
    EXPECT_EQ(object.value("platform").toString(), "linux");
    EXPECT_EQ(object.value("nativeSound").toBool(), true);
    EXPECT_EQ(object.value("notificationPermission").toString(), "unknown");
    EXPECT_EQ(object.value("push").toObject().value("state").toString(), "pending");
}

// The text ends up in script source, where a bare quote, backslash or line break could end or
// change its literal, so each must come back unchanged. If the last one broke out it would call
// alert, which this engine does not define, and run_bootstrap would report the error.
TEST(Bootstrap, StaysValidForHostileFlavours)
{
    for (const std::string text :
        {R"(it's "quoted")", R"(back\slash\)", "line\nbreak</script>", "\xE2\x80\xA8sep", "'; alert(1); //"}) {
        const Flavour flavour{text, *parse_absolute_url("https://dash.example.com/"), {}};
        const auto object = run_bootstrap(bootstrap_script(flavour, "1.0.5"));
        EXPECT_EQ(object.value("flavour").toString().toStdString(), text);
    }
}

TEST(Bootstrap, FollowsTheShellsAnnouncementsBeforeThePageHearsThem)
{
    const auto script = bootstrap_script({"prod", *parse_absolute_url("https://dash.example.com"), {}}, "1.0.5");
    // The last event comes with a null detail: a listener that read a member of it unchecked would
    // throw.
    auto object = run_bootstrap(script,
        "window.fire('quillmere:notification-permission', {permission: 'granted'}); "
        "window.fire('quillmere:push', {state: 'unavailable'}); window.fire('quillmere:push', null);");
    EXPECT_EQ(object.value("notificationPermission").toString(), "granted");
    EXPECT_EQ(object.value("push").toObject(), (QJsonObject{{"state", "unavailable"}})) << "no detail, no change";
    // Capture listeners of the window run before its other ones, so none of the page's sees the
    // object behind the event.
    object = run_bootstrap(script,
        "window.__QUILLMERE_DESKTOP.captures = window.listeners.every(function(l) { return l.capture; }); "
        "window.__QUILLMERE_DESKTOP.count = window.listeners.length;");
    // JavaScript's every is also true for an empty list, so this proves something only together
    // with the count below.
    EXPECT_TRUE(object.value("captures").toBool());
    EXPECT_EQ(object.value("count").toInt(), 2);
    // A page that dropped the object hears the events all the same.
    run_bootstrap(script, "delete window.__QUILLMERE_DESKTOP; window.fire('quillmere:push', {state: 'x'});");
}

struct AccessCase {
    const char* name;
    const char* window;
    bool top_frame;
    const char* url;
    bool allowed;
};

class AccessTable : public ::testing::TestWithParam<AccessCase> { };

TEST_P(AccessTable, OnlyTheMainTopFrameOnGrantedDocuments)
{
    const auto config = testing::FakeApp::example_config();
    const auto& c = GetParam();
    const CallOrigin origin{c.window, c.top_frame, QUrl(QString::fromUtf8(c.url))};
    EXPECT_EQ(is_call_permitted(config.capability, origin), c.allowed) << c.name;
}

// The iframe and other window rows use the dashboard's own origin, so only the frame or the window
// can be what refuses them. In the userinfo row the host is evil.net, since what stands before the
// @ is a user name.
INSTANTIATE_TEST_SUITE_P(Table, AccessTable,
    ::testing::Values(AccessCase{"dashboard", "main", true, "https://dash.example.com/inbox/42", true},
        AccessCase{"extra origin", "main", true, "https://inbox.example.com/", true},
        AccessCase{"dev origin", "main", true, "https://dev.example.com/x", true},
        AccessCase{"explicit default port", "main", true, "https://dash.example.com:443/", true},
        AccessCase{"start page", "main", true, "app://localhost/index.html", true},
        AccessCase{"asset scheme on another host", "main", true, "app://elsewhere/index.html", false},
        AccessCase{"a window's document from memory", "main", true, "app://document/1b4e28ba", false},
        AccessCase{"iframe", "main", false, "https://dash.example.com/", false},
        AccessCase{"other window", "print", true, "https://dash.example.com/", false},
        AccessCase{"foreign origin", "main", true, "https://evil.net/", false},
        AccessCase{"suffix look-alike", "main", true, "https://dash.example.com.evil.net/", false},
        AccessCase{"userinfo look-alike", "main", true, "https://dash.example.com@evil.net/", false},
        AccessCase{"plain http", "main", true, "http://dash.example.com/", false},
        AccessCase{"other port", "main", true, "https://dash.example.com:8443/", false},
        AccessCase{"sub-domain", "main", true, "https://a.dash.example.com/", false},
        AccessCase{"data document", "main", true, "data:text/html,<p>hi", false},
        AccessCase{"blob document", "main", true, "blob:https://dash.example.com/123", false},
        AccessCase{"about blank", "main", true, "about:blank", false}),
    [](const auto& info) {
        // gtest takes only letters, digits and underscores in a parameter's name, and each name
        // once: "about blank" becomes about_blank, and two rows that differ only in punctuation
        // would collide.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(RemotePatterns, PathPrefixAndMalformedPatterns)
{
    const auto url = *parse_absolute_url("https://dash.example.com/app/inbox");
    EXPECT_TRUE(matches_remote_pattern("https://dash.example.com/app/*", url));
    EXPECT_FALSE(matches_remote_pattern("https://dash.example.com/other/*", url));
    EXPECT_FALSE(matches_remote_pattern("https://dash.example.com/app/", url)); // no wildcard
    // A bare star does not stand for every address.
    EXPECT_FALSE(matches_remote_pattern("*", url));
    EXPECT_FALSE(matches_remote_pattern("", url));
}

} // namespace
} // namespace quillmere
