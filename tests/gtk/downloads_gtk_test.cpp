// Downloads a page starts, followed through the window's handlers: the path they choose, the
// progress, one end; refused ones and stalled ones.
#include "gtk/downloads_gtk.h"

#include "gtk/glib_ptr.h"
#include "gtk_test_support.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using quillmere::testing::run_until;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class GtkDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_DISPLAY();
        m_folder = std::filesystem::temp_directory_path() / ("quillmere-downloads-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        m_context = webkit_web_context_new_ephemeral();
        m_view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(m_context)));
        m_handlers.on_download = [this](const DownloadStart& start) -> std::optional<std::string> {
            m_starts.push_back(start);
            if (m_refuse)
                return std::nullopt;
            return (m_folder / "saved.bin").string();
        };
        m_handlers.on_download_progress = [this](const DownloadProgress& progress) { m_progress.push_back(progress); };
        m_handlers.on_download_end = [this](const DownloadEnd& end) { m_ends.push_back(end); };
    }

    void TearDown() override
    {
        m_downloads.reset();
        if (m_view)
            g_object_unref(m_view);
        if (m_context)
            g_object_unref(m_context);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void follow(int stall_ms, bool with_handlers = true)
    {
        m_downloads = std::make_unique<GtkDownloads>(
            m_context,
            [this, with_handlers](WebKitWebView* view) -> const WindowHandlers* {
                return with_handlers && view == m_view ? &m_handlers : nullptr;
            },
            stall_ms);
    }

    // Starts a download of `uri` in the page; true once the engine has dropped it (refused or ended).
    bool download(const std::string& uri)
    {
        auto* started = webkit_web_view_download_uri(m_view, uri.c_str());
        const GOwned<WebKitDownload> held(started);
        auto gone = std::make_shared<bool>(false);
        g_signal_connect_data(
            started, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer flag) {
                *static_cast<std::shared_ptr<bool>*>(flag)->get() = true;
            }),
            new std::shared_ptr<bool>(gone),
            [](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); }, GConnectFlags{});
        return run_until([&] { return *gone; }, std::chrono::seconds(30));
    }

    std::filesystem::path source(const std::string& name, const std::string& content)
    {
        const auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path m_folder;
    WebKitWebContext* m_context = nullptr;
    WebKitWebView* m_view = nullptr;
    WindowHandlers m_handlers;
    std::unique_ptr<GtkDownloads> m_downloads;
    bool m_refuse = false;
    std::vector<DownloadStart> m_starts;
    std::vector<DownloadProgress> m_progress;
    std::vector<DownloadEnd> m_ends;
};

TEST_F(GtkDownloadsTest, SavedWhereTheHandlerSaysWithProgressAndOneEnd)
{
    follow(60'000);
    const std::string content(200'000, 'q');
    const auto from = source("report.pdf", content);
    const GOwnedString uri(g_filename_to_uri(from.c_str(), nullptr, nullptr));
    ASSERT_TRUE(download(uri.get()));

    ASSERT_EQ(m_starts.size(), 1U);
    EXPECT_EQ(m_starts[0].suggested_name, "report.pdf");
    EXPECT_EQ(m_starts[0].url.toString().toStdString(), uri.get());
    ASSERT_FALSE(m_progress.empty());
    EXPECT_EQ(m_progress.back().received, std::int64_t(content.size()));
    EXPECT_EQ(m_progress.back().id, m_starts[0].id);
    ASSERT_EQ(m_ends.size(), 1U);
    EXPECT_TRUE(m_ends[0].ok);
    EXPECT_EQ(m_ends[0].id, m_starts[0].id);
    EXPECT_EQ(m_ends[0].path, (m_folder / "saved.bin").string());
    EXPECT_EQ(read_file(m_folder / "saved.bin"), content);
}

TEST_F(GtkDownloadsTest, RefusedOnesLeaveNothingAndEndUnheard)
{
    const auto from = source("notes.txt", "some notes");
    const GOwnedString uri(g_filename_to_uri(from.c_str(), nullptr, nullptr));
    for (const bool with_handlers : {true, false}) {
        m_refuse = true;
        follow(60'000, with_handlers);
        ASSERT_TRUE(download(uri.get()));
        EXPECT_EQ(m_starts.size(), 1U) << with_handlers;
        EXPECT_TRUE(m_ends.empty());
        EXPECT_FALSE(std::filesystem::exists(m_folder / "saved.bin"));
    }
}

// A server on loopback whose every answer sends its headers and a first piece, then nothing
// more while the connection stays open.
class StallingServer {
public:
    StallingServer() : m_service(g_socket_service_new())
    {
        GError* error = nullptr;
        m_port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(m_service.get()), nullptr, &error);
        const GOwnedError owned(error);
        g_signal_connect(m_service.get(), "incoming", G_CALLBACK(on_incoming), this);
        g_socket_service_start(m_service.get());
    }
    ~StallingServer()
    {
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    }

    [[nodiscard]] std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self)
    {
        // More than the engine reads before it looks at the answer's type.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 1000000\r\n"
                                   "Content-Disposition: attachment; filename=\"big.zip\"\r\n\r\n"
            + std::string(4096, 'z');
        auto* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(output, answer.data(), answer.size(), nullptr, nullptr, nullptr);
        static_cast<StallingServer*>(self)->m_open.emplace_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
        return TRUE;
    }

    GOwned<GSocketService> m_service;
    guint16 m_port = 0;
    std::vector<GOwned<GSocketConnection>> m_open;
};

TEST_F(GtkDownloadsTest, StalledDownloadIsGivenUpAsFailed)
{
    const StallingServer server;
    follow(400);
    ASSERT_TRUE(download(server.url("/big.zip"))) << m_starts.size() << " " << m_progress.size();
    ASSERT_EQ(m_starts.size(), 1U);
    EXPECT_EQ(m_starts[0].suggested_name, "big.zip");
    ASSERT_EQ(m_ends.size(), 1U);
    EXPECT_FALSE(m_ends[0].ok);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "saved.bin"));
}

} // namespace
} // namespace quillmere::platform
