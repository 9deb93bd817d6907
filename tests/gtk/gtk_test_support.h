#pragma once
// What the GTK adapter's tests share: running GLib's default main context until a condition
// holds, and a private folder that goes with the test.

#include <glib.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillmere::testing {

// Runs the default main context until `done` holds or `limit` has passed; whether it held.
// `done` is asked once after each turn of the loop, never again after it held: some act as well
// as look (a click until a menu shows).
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the loop now and then, so a condition set outside it (another thread, a child's
    // file) is seen too.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// Makes an asynchronous `call` (given its callback) and runs the main context until it has
// answered; an answer inside the call itself fails the test. The answer may come too late for
// the test: it is then dropped, never written where the test was.
template <class Result, class Call>
std::optional<Result> awaited(Call call, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto result = std::make_shared<std::optional<Result>>();
    auto returned = std::make_shared<bool>(false);
    call([result, returned](Result answer) {
        EXPECT_TRUE(*returned) << "answered inside the call";
        *result = std::move(answer);
    });
    *returned = true;
    EXPECT_TRUE(run_until([&] { return result->has_value(); }, limit)) << "no answer";
    return std::move(*result);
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

// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR of this test process, in a folder of its
// own: GLib reads them once, so they are set before main() and before anything asks; the folder
// goes when the process ends.
inline const std::string kPrivateXdgHome = [] {
    gchar* made = g_dir_make_tmp("quillmere-gtk-home-XXXXXX", nullptr);
    const std::string home = made ? made : "/nonexistent";
    g_free(made);
    for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
             std::pair{"XDG_RUNTIME_DIR", "/runtime"}}) {
        g_mkdir_with_parents((home + folder).c_str(), 0700);
        g_setenv(name, (home + folder).c_str(), TRUE);
    }
    static const std::string removal = "rm -rf '" + home + "'";
    std::atexit([] { [[maybe_unused]] const int status = std::system(removal.c_str()); });
    return home;
}();

// Where the private XDG folders are, checked to be GLib's.
inline std::string private_xdg_home()
{
    EXPECT_EQ(std::string(g_get_user_config_dir()), kPrivateXdgHome + "/config");
    return kPrivateXdgHome;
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
