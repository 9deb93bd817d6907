// The GTK build's chime: the embedded sound written out whole and private, and a play with no
// sound server that neither blocks nor holds the exit.

#include "gtk/chime_gtk.h"
#include "gtk_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmere::platform {
namespace {

TEST(GtkChime, WritesTheEmbeddedSoundPrivately)
{
    // Under the user's runtime folder, as GLib found it (the test's own when the harness sets one).
    const auto path = write_gtk_chime_sound("quillmere-test");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, std::string(g_get_user_runtime_dir()) + "/quillmere-test-chime.wav");
    const auto embedded = testing::read_file(path);
    EXPECT_EQ(embedded, testing::read_file(std::string(QUILLMERE_SOURCE_DIR) + "/sounds/notification.wav"));
    EXPECT_EQ(embedded.substr(0, 4), "RIFF");
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    g_unlink(path.c_str());
}

TEST(GtkChime, NoSoundServerMeansNoSoundAndNoWait)
{
    g_setenv("PULSE_SERVER", "unix:/nonexistent/quillmere-test", TRUE);
    const auto started = g_get_monotonic_time();
    {
        auto chime = make_gtk_chime("quillmere-test", "com.example.quillmere");
        chime->play();
        chime->play();
        EXPECT_LT(g_get_monotonic_time() - started, G_USEC_PER_SEC / 2) << "play waited for the player";
    }
    EXPECT_LT(g_get_monotonic_time() - started, 3 * G_USEC_PER_SEC) << "the chime held its end";
    g_unsetenv("PULSE_SERVER");
    g_unlink((std::string(g_get_user_runtime_dir()) + "/quillmere-test-chime.wav").c_str());
}

} // namespace
} // namespace quillmere::platform
