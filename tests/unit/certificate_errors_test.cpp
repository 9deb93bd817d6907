/*
 * Follows a refused certificate from the engine's error number to the start page that explains it.
 * The first tests check the pieces alone: number to key and words, then notice to URL and back.
 * The fixture's tests drive the main window's handlers as the engine would: on_certificate_error
 * reports the refusal, and the on_page_load that follows with false, a failed load, decides
 * whether the start page is shown. The refusal is kept between these two calls, so their order
 * matters.
 */
#include "fake_app.h"
#include "app_state.h"
#include "certificate_errors.h"
#include "main_window.h"
#include "module_state.h"
#include "start_page.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

TEST(CertificateErrorText, NamesEachEngineErrorInWords)
{
    struct Case {
        int code;
        bool not_yet_valid;
        // The key travels to the start page as the query's error value, while the words go into
        // the log line.
        std::string_view key;
        std::string_view words;
    };
    // The flag changes the answer for -201 alone, from expired to not yet valid; the second -202
    // row shows that it is ignored elsewhere. Several numbers may share one key, as -200 and -212
    // do.
    const Case cases[] = {
        {-200, false, "name", "is not valid for this name"},
        {-201, false, "expired", "has expired"},
        {-201, true, "not-yet-valid", "is not valid yet"},
        {-202, false, "authority", "is signed by an authority this computer does not trust"},
        {-202, true, "authority", "is signed by an authority this computer does not trust"},
        {-206, false, "revoked", "has been revoked"},
        {-207, false, "invalid", "is not valid"},
        {-208, false, "weak", "uses a weak signature or key"},
        {-211, false, "weak", "uses a weak signature or key"},
        {-212, false, "name", "is not valid for this name"},
        {-213, false, "validity", "is valid for too long"},
        {-214, false, "transparency", "is not publicly logged"},
        {-217, false, "interception", "belongs to software that intercepts connections"},
        {-218, false, "obsolete", "is offered over an obsolete TLS version"},
        // Numbers the engine may add later, and nonsense.
        {-299, false, "invalid", "is not valid"},
        {0, false, "invalid", "is not valid"},
    };
    for (const auto& c : cases) {
        const auto text = certificate_error_text(c.code, c.not_yet_valid);
        EXPECT_EQ(text.key, c.key) << c.code;
        EXPECT_EQ(text.words, c.words) << c.code;
    }
}

// The start page reads its query with URLSearchParams: what it gets back must be what was put in.
TEST(CertificateNotice, TravelsToTheStartPageIntact)
{
    struct Case {
        const char* name;
        std::string host;
        std::string issuer;
    };
    // Each special character would damage the query if it were left bare: the & would cut the
    // issuer down to "A", the # would start the fragment, and the plus would be read as a space.
    const Case cases[] = {
        {"plain", "qm-ca.test", "Quillmere Test CA"},
        {"query delimiters", "dash.example.com", "A&B=C #1"},
        {"a plus is no space", "dash.example.com", "Root+Intermediate"},
        {"percent and unicode", "dash.example.com", "100% Trust GmbH \u00e4\u00f6"},
        {"no issuer", "dash.example.com", ""},
    };
    for (const auto& c : cases) {
        StartPageNotice notice;
        notice.reason = StartPageReason::Certificate;
        notice.certificate = CertificateNotice{c.host, "authority", c.issuer};
        const auto url = start_page_url(notice);
        EXPECT_EQ(url.toString(QUrl::RemoveQuery).toStdString(), "app://localhost/index.html") << c.name;
        // URLSearchParams' reading: '+' is a space, then percent-decoding.
        QUrlQuery query(url.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1Char(' ')));
        // QUrlQuery leaves a plus as it is, so only the replacement above exposes one that was not
        // escaped; an escaped one is still %2B at that point and survives. A missing key reads as
        // an empty string, just like an empty issuer.
        const auto item = [&](const char* key) {
            return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toStdString();
        };
        EXPECT_EQ(item("reason"), "certificate") << c.name;
        EXPECT_EQ(item("host"), c.host) << c.name;
        EXPECT_EQ(item("error"), "authority") << c.name;
        EXPECT_EQ(item("issuer"), c.issuer) << c.name;
    }
}

TEST(CertificateNotice, SaysHostErrorAndIssuerOfTheProblem)
{
    platform::CertificateProblem problem;
    problem.url = QUrl("https://dash.example.com:8443/inbox");
    problem.code = -201;
    problem.issuer = "Corp Root";
    const auto notice = certificate_notice(problem);
    EXPECT_EQ(notice.reason, StartPageReason::Certificate);
    // Only the host is kept of the URL; port 8443 and the path are dropped.
    EXPECT_EQ(notice.certificate, (CertificateNotice{"dash.example.com", "expired", "Corp Root"}));
    EXPECT_EQ(start_page_url(notice).toString(QUrl::FullyEncoded).toStdString(),
        "app://localhost/index.html?reason=certificate&host=dash.example.com&error=expired&issuer=Corp%20Root");
}

class CertificateErrors : public ::testing::Test {
protected:
    CertificateErrors() : app(FakeApp::example_config(), dir.path()) { }
    // The window is made here and not in the constructor because a fatal gtest assertion returns
    // from its function, which a constructor does not allow. The state has to exist before the
    // window is created.
    void SetUp() override
    {
        app.make_state();
        ASSERT_FALSE(create_main_window(app, false));
    }

    static platform::CertificateProblem problem(const char* url, int code, bool main_frame)
    {
        platform::CertificateProblem out;
        out.url = QUrl(url);
        out.code = code;
        out.issuer = "Evil Proxy CA";
        out.main_frame = main_frame;
        return out;
    }

    // Declared before the app, so the folder exists when the app is given its path and is removed
    // only after the app is gone.
    TempDir dir;
    FakeApp app;
};

// Only the dashboard's own document brings the start page; every refusal is logged, with the
// host and the engine's number.
TEST_F(CertificateErrors, OnlyTheDashboardsDocumentBringsTheStartPage)
{
    const QUrl start_page("app://localhost/index.html");
    struct Case {
        const char* name;
        const char* url;
        bool main_frame;
        const char* logged;
        bool start_page;
    };
    const Case cases[] = {
        {"the dashboard's document", "https://dash.example.com/", true,
            "WARN quillmere_desktop_lib::window: certificate error for dash.example.com: -202 (the certificate is "
            "signed by an authority this computer does not trust; issuer: Evil Proxy CA)",
            true},
        {"an extra origin's document", "https://inbox.example.com/x", true,
            "certificate error for inbox.example.com: -202", true},
        {"the dashboard's fetch", "https://dash.example.com/api", false, "certificate error for dash.example.com: -202",
            false},
        {"another site's frame", "https://ads.example.org/", false,
            "certificate error for ads.example.org: -202 (the certificate is signed by an authority this computer "
            "does not trust; issuer: Evil Proxy CA); https://ads.example.org/ refused",
            false},
        {"another site as the document", "https://ads.example.org/", true, "https://ads.example.org/ refused", false},
    };
    for (const auto& c : cases) {
        // Each case gets its own app and window, so neither a kept refusal nor the address shown
        // can carry over from the row before.
        FakeApp fresh(FakeApp::example_config(), dir.path());
        fresh.make_state();
        ASSERT_FALSE(create_main_window(fresh, false));
        auto& handlers = fresh.main()->handlers;
        // Starts after the window is made, so the count below covers only what the handlers log.
        LogCapture log;
        handlers.on_certificate_error(problem(c.url, -202, c.main_frame));
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
        EXPECT_EQ(log.count("certificate error for"), 1u) << c.name;
        handlers.on_page_load(QUrl(c.url), false);
        const auto& shown = fresh.main()->current_url;
        // The reason is compared as well as the address, since a start page shown for some other
        // cause has the same address without its query.
        EXPECT_EQ(shown.toString(QUrl::RemoveQuery) == start_page.toString()
                && QUrlQuery(shown).queryItemValue(QStringLiteral("reason")) == QStringLiteral("certificate"),
            c.start_page)
            << c.name << ": " << shown.toString().toStdString();
    }
}

TEST_F(CertificateErrors, AfterTheDashboardHasLoadedTheStartPageStillReplacesTheErrorPage)
{
    auto& handlers = app.main()->handlers;
    handlers.on_page_load(QUrl("https://dash.example.com/"), true);
    ASSERT_TRUE(app.state()->page_ready);
    // The order of a reload: the load starts, its certificate is refused, then it ends in failure.
    // The page_ready left by the earlier success must not keep the start page away.
    handlers.on_load_started();
    handlers.on_certificate_error(problem("https://dash.example.com/", -201, true));
    handlers.on_page_load(QUrl("https://dash.example.com/"), false);
    EXPECT_EQ(app.main()->current_url.toString(QUrl::FullyEncoded).toStdString(),
        "app://localhost/index.html?reason=certificate&host=dash.example.com&error=expired&issuer=Evil%20Proxy%20CA");
}

TEST_F(CertificateErrors, ARefusalIsForgottenWithItsLoad)
{
    auto& handlers = app.main()->handlers;
    handlers.on_certificate_error(problem("https://dash.example.com/", -200, true));
    // That load still succeeded (the engine found another way): nothing is left for the next one.
    handlers.on_page_load(QUrl("https://dash.example.com/"), true);
    EXPECT_FALSE(state_of<CertificateErrorState>(app)->refused.get());
    // This load fails without a certificate error of its own. A refusal left over from the first
    // load would wrongly blame the certificate here.
    handlers.on_page_load(QUrl("https://dash.example.com/"), false);
    // Rules out just the certificate reason; which page is shown instead is not checked.
    EXPECT_NE(
        QUrlQuery(app.main()->current_url).queryItemValue(QStringLiteral("reason")), QStringLiteral("certificate"));
}

} // namespace
} // namespace quillmere
