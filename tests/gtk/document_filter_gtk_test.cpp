// The filter on a window holding a document from memory: its top frame sends no request for
// another document, however the page tries, while the page's frames and its other requests
// load as before.
#include "gtk/document_filter_gtk.h"

#include "gtk/glib_ptr.h"
#include "gtk_test_support.h"
#include "ports/shell_urls.h"
#include "xvfb_display.h"

#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using testing::run_until;

// A loopback server that answers every path with a small page and remembers the paths asked.
class PathServer {
public:
    PathServer() : m_server(soup_server_new(nullptr, nullptr))
    {
        soup_server_add_handler(m_server.get(), nullptr, on_request, this, nullptr);
        GError* failure = nullptr;
        soup_server_listen_local(m_server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &failure);
        const GOwnedError error(failure);
        EXPECT_FALSE(error) << error_text(error.get());
        GSList* uris = soup_server_get_uris(m_server.get());
        if (uris)
            m_origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    [[nodiscard]] const std::string& origin() const { return m_origin; }
    [[nodiscard]] bool asked(const std::string& path) const
    {
        return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
    }

private:
    static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self)
    {
        static_cast<PathServer*>(self)->m_paths.emplace_back(path);
        static constexpr std::string_view kBody = "<!doctype html><title>served</title>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kBody.data(), kBody.size());
    }

    GOwned<SoupServer> m_server;
    std::string m_origin;
    std::vector<std::string> m_paths;
};

class DocumentFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_DISPLAY();
        m_context.reset(webkit_web_context_new());
        // The shell's scheme, serving the one document at the window's URL.
        webkit_web_context_register_uri_scheme(
            m_context.get(), std::string(kAssetScheme).c_str(), on_scheme, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(m_context.get()), std::string(kAssetScheme).c_str());
        m_content.reset(webkit_user_content_manager_new());
        m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(), nullptr))));
        g_signal_connect(m_view.get(), "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self) {
                static_cast<DocumentFilterTest*>(self)->m_failed.emplace_back(uri);
                return TRUE;
            }),
            this);
    }

    static void on_scheme(WebKitURISchemeRequest* request, gpointer self)
    {
        const auto& html = static_cast<DocumentFilterTest*>(self)->m_html;
        const GOwned<GInputStream> stream(
            g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free));
        webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(html.size()), "text/html");
    }

    [[nodiscard]] bool failed(const std::string& uri) const
    {
        return std::find(m_failed.begin(), m_failed.end(), uri) != m_failed.end();
    }

    testing::TempFolder m_folder;
    PathServer m_server;
    GOwned<WebKitWebContext> m_context;
    GOwned<WebKitUserContentManager> m_content;
    GOwned<WebKitWebView> m_view;
    std::string m_html;
    std::vector<std::string> m_failed;
};

TEST_F(DocumentFilterTest, TheTopFrameLoadsNoOtherDocumentButFramesAndRequestsLoad)
{
    DocumentOnlyFilter filter(m_folder.path());
    bool ready = false;
    filter.apply(m_content.get(), [&] { ready = true; });
    ASSERT_TRUE(run_until([&] { return ready; })) << "the filter was not made";

    const auto& origin = m_server.origin();
    // Each way a page sends its window elsewhere, tried once the page has loaded.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"/location", "location = url;"},
        {"/link", "const a = document.createElement('a'); a.href = url; document.body.append(a); a.click();"},
        {"/form",
            "const f = document.createElement('form'); f.action = url; f.method = 'post';"
            " document.body.append(f); f.submit();"},
        {"/top-from-frame",
            "const f = document.createElement('iframe');"
            " f.srcdoc = '<script>top.location = ' + JSON.stringify(url) + '<\\/script>';"
            " document.body.append(f);"},
    };
    const auto document = "app://" + std::string(kDocumentHost) + "/page";
    for (std::size_t i = 0; i < escapes.size(); ++i) {
        const auto& [path, script] = escapes[i];
        const auto frame = "/frame" + std::to_string(i);
        const auto request = "/request" + std::to_string(i);
        m_html = "<!doctype html><body><iframe src='" + origin + frame
            + "'></iframe><script>"
              "fetch('"
            + origin + request
            + "', {mode: 'no-cors'});"
              "addEventListener('load', () => { const url = '"
            + origin + path + "'; " + script + " });</script>";
        webkit_web_view_load_uri(m_view.get(), document.c_str());
        ASSERT_TRUE(run_until([&] { return failed(origin + path) || m_server.asked(path); })) << path;
        EXPECT_FALSE(m_server.asked(path)) << path << ": the request went out";
        EXPECT_TRUE(m_server.asked(frame)) << path;
        EXPECT_TRUE(m_server.asked(request)) << path;
        EXPECT_EQ(std::string(webkit_web_view_get_uri(m_view.get())), document) << path;
    }
}

} // namespace
} // namespace quillmere::platform
