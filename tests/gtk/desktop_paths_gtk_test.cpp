// The GTK build's small chores: the polite stop signals become the orderly exit on the main
// loop, what is never handed to the desktop, and the folders and program file it names.

#include "gtk/desktop_paths_gtk.h"
#include "gtk/glib_ptr.h"
#include "shared/program_file.h"
#include "gtk_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace quillmere::platform {
namespace {

TEST(GtkExitSignals, EachStopSignalEndsTheShellOnTheMainLoop)
{
    int stops = 0;
    {
        const GtkExitSignals signals([&] { ++stops; });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const int before = stops;
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            EXPECT_EQ(stops, before) << "ran inside the signal handler";
            EXPECT_TRUE(testing::run_until([&] { return stops == before + 1; }, std::chrono::seconds(5)))
                << "signal " << signal;
        }
    }
    EXPECT_EQ(stops, 3);
}

TEST(GtkOpener, NeverHandsOverWhatCouldBeReadAsAnOption)
{
    for (const char* url : {"", "-e", "--help", "-https://example.com"}) {
        const auto refused = gtk_open_with_default_handler(url);
        ASSERT_TRUE(refused) << url;
        EXPECT_EQ(*refused, std::string("refusing to open ") + url);
    }
}

TEST(GtkDesktopPaths, FoldersAndProgramFile)
{
    const auto home = testing::private_xdg_home();
    EXPECT_EQ(gtk_app_data_dir("com.example.quillmere"), home + "/data/com.example.quillmere");
    EXPECT_EQ(gtk_app_config_dir("com.example.quillmere"), home + "/config/com.example.quillmere");
    // An inherited APPIMAGE whose mount does not hold this executable names another program.
    g_setenv("APPIMAGE", "/bin/sh", TRUE);
    g_setenv("APPDIR", home.c_str(), TRUE);
    const auto exe = take_string(g_file_read_link("/proc/self/exe", nullptr));
    EXPECT_EQ(running_program_file(), exe);
    g_unsetenv("APPIMAGE");
    g_unsetenv("APPDIR");
}

} // namespace
} // namespace quillmere::platform
