// The XDG autostart entry as the session reads it: written whole under XDG_CONFIG_HOME, read
// back, switched off by the desktop, removed.

#include "gtk/autostart_xdg.h"
#include "gtk_test_support.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

using testing::read_file;

class GtkAutostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::string(g_get_user_config_dir()), testing::private_xdg_home() + "/config")
            << "never the user's own";
    }
};

TEST_F(GtkAutostart, WritesReadsAndRemovesTheEntry)
{
    XdgAutostartFile autostart("com.example.quillmere", "Quill Mere", "/opt/my apps/Quill$.AppImage");
    const auto entry = std::string(g_get_user_config_dir()) + "/autostart/com.example.quillmere.desktop";
    EXPECT_EQ(autostart.enabled(), (std::variant<bool, std::string>(false)));
    ASSERT_EQ(autostart.set_enabled(true), std::nullopt);
    EXPECT_EQ(read_file(entry),
        "[Desktop Entry]\nType=Application\nName=Quill Mere\nExec=\"/opt/my apps/Quill\\\\$.AppImage\" --hidden\n"
        "Icon=com.example.quillmere\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart.enabled(), (std::variant<bool, std::string>(true)));

    // The session's settings switch it off by editing the entry: it stays, and says so.
    testing::write_file(entry, read_file(entry) + "Hidden=true\n");
    EXPECT_EQ(autostart.enabled(), (std::variant<bool, std::string>(false)));

    ASSERT_EQ(autostart.set_enabled(false), std::nullopt);
    EXPECT_EQ(read_file(entry), "<missing>");
    EXPECT_EQ(autostart.set_enabled(false), std::nullopt) << "nothing to remove is no error";
}

TEST_F(GtkAutostart, AnUnwritableFolderIsAnError)
{
    const auto folder = std::string(g_get_user_config_dir()) + "/autostart";
    g_mkdir_with_parents(g_get_user_config_dir(), 0700);
    g_unlink((folder + "/com.example.quillmere.desktop").c_str());
    g_rmdir(folder.c_str());
    // A file where the folder should be: no user, not even root, can write below it.
    testing::write_file(folder, "not a folder");
    XdgAutostartFile autostart("com.example.quillmere", "Quill Mere", "/usr/bin/q");
    EXPECT_NE(autostart.set_enabled(true), std::nullopt);
    g_unlink(folder.c_str());
}

} // namespace
} // namespace quillmere::platform
