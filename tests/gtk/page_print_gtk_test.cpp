// Printing a page to a PDF file: what comes out is text a reader can take from the file.
#include "gtk/page_print_gtk.h"

#include "gtk/glib_ptr.h"
#include "gtk_test_support.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillmere::platform {
namespace {

using quillmere::testing::run_until;

// Runs pdftotext on the file and returns what it prints. If the program cannot be started, the
// running test is marked as failed and the text comes back empty, so the caller's searches fail
// too instead of crashing.
std::string pdf_text(const std::string& path)
{
    gchar* out = nullptr;
    gint status = 0;
    // The "-" sends the text to standard output, where g_spawn_sync collects it in out; the
    // closing nullptr ends the argument list.
    const gchar* argv[] = {"pdftotext", "-layout", path.c_str(), "-", nullptr};
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
            &status, &error)) {
        const GOwnedError owned(error);
        ADD_FAILURE() << "pdftotext: " << error_text(error);
        return {};
    }
    return take_string(out);
}

class PagePrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_DISPLAY();
        if (!GOwnedString(g_find_program_in_path("pdftotext")))
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        // The process id keeps two runs at the same time out of each other's folder.
        m_folder = std::filesystem::temp_directory_path() / ("quillmere-print-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        // A view never shown, as the print window's page may be before it maps.
        m_view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    }

    void TearDown() override
    {
        // googletest calls TearDown also after a skip in SetUp, and then no view was made.
        if (m_view)
            g_object_unref(m_view);
        // With an error code remove_all reports a failure there instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void load(const char* html)
    {
        bool loaded = false;
        const auto handler = g_signal_connect(m_view, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                // load-changed comes several times during one load; only the finished event ends
                // the wait.
                if (event == WEBKIT_LOAD_FINISHED)
                    *static_cast<bool*>(flag) = true;
            }),
            &loaded);
        webkit_web_view_load_html(m_view, html, "about:blank");
        ASSERT_TRUE(run_until([&] { return loaded; }, std::chrono::seconds(60))) << "the page did not load";
        // Left connected, the handler would write through a pointer to a local flag that is gone
        // once a later load runs on this view.
        g_signal_handler_disconnect(m_view, handler);
    }

    std::filesystem::path m_folder;
    WebKitWebView* m_view = nullptr;
};

TEST_F(PagePrintTest, PdfHoldsThePagesTextAsText)
{
    load("<html><body><h1>Invoice 4711</h1><p>Total due: 12.50 EUR</p>"
         "<p style='page-break-before: always'>Second page of the conversation</p></body></html>");
    const auto path = (m_folder / "printed.pdf").string();
    int calls = 0;
    // Starts as an error, so only an empty result handed to the callback can satisfy the check
    // below.
    std::optional<std::string> error = "not run";
    print_to_pdf(m_view, path, [&](std::optional<std::string> result) {
        ++calls;
        error = std::move(result);
    });
    ASSERT_TRUE(run_until([&] { return calls > 0; }, std::chrono::seconds(60))) << "the print did not end";
    EXPECT_FALSE(error) << *error;
    EXPECT_EQ(calls, 1);
    std::ifstream file(path, std::ios::binary);
    // Filled with NULs first: a missing or shorter file leaves some of them in place and the
    // comparison fails.
    std::string head(5, '\0');
    file.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    const auto text = pdf_text(path);
    EXPECT_NE(text.find("Invoice 4711"), std::string::npos) << text;
    EXPECT_NE(text.find("Total due: 12.50 EUR"), std::string::npos) << text;
    // Laid out for paper: the page break the document asks for is kept.
    EXPECT_NE(text.find('\f'), text.rfind('\f')) << "one page only";
}

TEST_F(PagePrintTest, UnwritablePathReportsAnError)
{
    load("<p>Nothing to see</p>");
    int calls = 0;
    std::optional<std::string> error;
    // Nothing creates missing-folder, so the file cannot be opened for writing. The error starts
    // empty here, so it must come from the callback.
    print_to_pdf(m_view, (m_folder / "missing-folder" / "out.pdf").string(), [&](std::optional<std::string> result) {
        ++calls;
        error = std::move(result);
    });
    ASSERT_TRUE(run_until([&] { return calls > 0; }, std::chrono::seconds(60))) << "the print did not end";
    EXPECT_TRUE(error);
}

} // namespace
} // namespace quillmere::platform
