#pragma once
// What the GTK adapter's tests share: running GLib's default main context until a condition
// holds, and a private folder that goes with the test.

#include <glib.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quillmere::testing {

// Iterates the default main context until `done` holds or `limit_ms` have passed; whether it held.
inline bool run_until(const std::function<bool()>& done, int limit_ms = 20000)
{
    const gint64 deadline = g_get_monotonic_time() + gint64(limit_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

class TempFolder {
public:
    TempFolder()
    {
        gchar* made = g_dir_make_tmp("quillmere-gtk-XXXXXX", nullptr);
        m_path = made ? made : "";
        g_free(made);
    }
    ~TempFolder()
    {
        if (!m_path.empty()) [[maybe_unused]]
            const int status = std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// XDG_CONFIG_HOME and XDG_DATA_HOME of this test process, in a folder of its own: GLib reads
// them once, so they are set before the first test asks.
inline std::string private_xdg_home()
{
    static const TempFolder home;
    static const bool set = [] {
        g_setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), TRUE);
        return true;
    }();
    EXPECT_TRUE(set);
    EXPECT_EQ(std::string(g_get_user_config_dir()), home.path() + "/config") << "GLib read it before the test";
    return home.path();
}

inline std::string read_file(const std::string& path)
{
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr))
        return "<missing>";
    std::string out(text, length);
    g_free(text);
    return out;
}

inline void write_file(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) << path;
}

} // namespace quillmere::testing
