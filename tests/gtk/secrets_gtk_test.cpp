// The Secret Service store of the GTK build against a gnome-keyring on a session bus of the
// test's own, its answers on GLib's main context; and against a service that never answers.

#include "gtk/glib_ptr.h"
#include "gtk/secrets_gtk.h"
#include "gtk_test_support.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

using testing::awaited;
using testing::run_until;

// A store's or removal's answer: no error.
const auto kDone = std::make_optional(std::optional<std::string>());

// A private session bus with gnome-keyring's Secret Service and an unlocked throw-away keyring,
// or (`hung`) a service that owns the name and never reads a message.
class PrivateKeyring {
public:
    explicit PrivateKeyring(bool hung)
    {
        const auto& root = m_dir.path();
        for (const char* folder : {"services", "data", "runtime"})
            g_mkdir_with_parents((root + "/" + folder).c_str(), 0700);
        // Only the services of its own (empty) folder: nothing of the machine's starts.
        testing::write_file(m_dir.file("bus.conf"),
            "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
            "<servicedir>"
                + root
                + "/services</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        // Into a file, not a pipe: the forked daemon keeps the descriptor.
        const auto command = "dbus-daemon --config-file='" + m_dir.file("bus.conf")
            + "' --fork --print-address=1 --print-pid=1 >'" + m_dir.file("bus.out") + "'";
        const gchar* bus_argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (!g_spawn_sync(nullptr, const_cast<gchar**>(bus_argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr))
            return;
        const auto out = testing::read_file(m_dir.file("bus.out"));
        gchar** lines = g_strsplit(out.c_str(), "\n", 3);
        if (lines[0] && lines[1]) {
            m_address = lines[0];
            m_bus_pid = std::atoi(lines[1]);
        }
        g_strfreev(lines);
        if (m_address.empty())
            return;
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (root + "/runtime").c_str(), TRUE);
        env = g_environ_setenv(env, "HOME", root.c_str(), TRUE);
        const auto* service = hung ? "import time, dbus\ndbus.SessionBus().request_name('org.freedesktop.secrets')\n"
                                     "time.sleep(3600)\n"
                                   : nullptr;
        const gchar* keyring_argv[]
            = {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock", nullptr};
        const gchar* hung_argv[] = {"/usr/bin/python3", "-c", service, nullptr};
        int input = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(hung ? hung_argv : keyring_argv), env,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                &m_service_pid, &input, nullptr, nullptr, nullptr))
            m_service_pid = 0;
        // The keyring's password: an empty line, on a standard input that then ends.
        if (input >= 0) {
            [[maybe_unused]] const auto written = ::write(input, "\n", 1);
            ::close(input);
        }
        g_strfreev(env);
        // libsecret reaches the session bus the process names and keeps its first look at the
        // service: it must be there before the first call.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
        const GOwned<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        for (int i = 0; bus && i < 100 && !m_ready; ++i) {
            const auto reply
                = take_variant(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
            gboolean owned = FALSE;
            if (reply)
                g_variant_get(reply.get(), "(b)", &owned);
            m_ready = owned;
            if (!m_ready)
                g_usleep(100 * 1000);
        }
    }
    ~PrivateKeyring()
    {
        for (const auto pid : {m_service_pid, m_bus_pid})
            if (pid > 0)
                ::kill(pid, SIGTERM);
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }

private:
    testing::TempFolder m_dir;
    std::string m_address;
    GPid m_bus_pid = 0;
    GPid m_service_pid = 0;
    bool m_ready = false;
};

bool installed(const char* program)
{
    return GOwnedString(g_find_program_in_path(program)) != nullptr;
}

// libsecret and GLib keep the session bus and the service they met first for the whole process:
// each keyring is met in a process of its own, this binary run again with `child` set.
constexpr const char* kChild = "QUILLMERE_TEST_SECRET_CHILD";

// Runs this test again in a child process; true when this is the child, which goes on.
bool in_own_process(const char* test)
{
    if (g_getenv(kChild))
        return true;
    const auto exe = take_string(g_file_read_link("/proc/self/exe", nullptr));
    const auto filter = std::string("--gtest_filter=") + test;
    const gchar* argv[] = {exe.c_str(), filter.c_str(), nullptr};
    gchar** env = g_environ_setenv(g_get_environ(), kChild, "1", TRUE);
    gchar* out = nullptr;
    gint status = -1;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
        &out, nullptr, &status, nullptr);
    g_strfreev(env);
    const auto said = take_string(out);
    EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
    return false;
}

TEST(GtkSecretStore, StoresFindsReplacesAndRemoves)
{
    if (!installed("gnome-keyring-daemon") || !installed("dbus-daemon"))
        GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed (scripts/install-deps.sh)";
    if (!in_own_process("GtkSecretStore.StoresFindsReplacesAndRemoves"))
        return;
    PrivateKeyring keyring(false);
    ASSERT_TRUE(keyring.ready());
    auto store = make_gtk_secret_store("com.orvane.quillmere.desktop.gtk-test", Timings{});
    const auto find = [&](const SecretAttributes& match) {
        auto lookup = awaited<SecretLookup>([&](auto done) { store->find(match, done); });
        if (!lookup || std::holds_alternative<std::string>(*lookup)) {
            ADD_FAILURE() << (lookup ? std::get<std::string>(*lookup) : "no answer");
            return std::optional<StoredSecret>();
        }
        return std::get<std::optional<StoredSecret>>(*lookup);
    };
    const auto store_it = [&](const SecretAttributes& item, const std::string& secret) {
        return awaited<std::optional<std::string>>([&](auto done) { store->store("label", item, secret, done); });
    };
    const SecretAttributes proxy{{"proxy", "proxy.corp.example:3128"}, {"realm", "Corp"}};
    auto item = proxy;
    item["user"] = "agent";
    EXPECT_EQ(find(proxy), std::nullopt);
    ASSERT_EQ(store_it(item, "first"), kDone);
    auto got = find(proxy);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secret, "first");
    EXPECT_EQ(got->attributes.at("user"), "agent");
    // The same attributes: replaced, not doubled.
    ASSERT_EQ(store_it(item, "second"), kDone);
    got = find(proxy);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secret, "second");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(awaited<std::optional<std::string>>([&](auto done) { store->remove(proxy, done); }), kDone)
            << "nothing to remove is no error";
    EXPECT_EQ(find(proxy), std::nullopt);
}

TEST(GtkSecretStore, AStoreThatNeverAnswersFailsInTimeAndHoldsNothing)
{
    if (!installed("dbus-daemon")
        || !g_spawn_command_line_sync("/usr/bin/python3 -c 'import dbus'", nullptr, nullptr, nullptr, nullptr))
        GTEST_SKIP() << "dbus-daemon or python3-dbus is not installed";
    if (!in_own_process("GtkSecretStore.AStoreThatNeverAnswersFailsInTimeAndHoldsNothing"))
        return;
    PrivateKeyring hung(true);
    ASSERT_TRUE(hung.ready());
    Timings limits;
    limits.secret_lookup_limit_ms = 500;
    limits.secret_store_limit_ms = 1500;
    auto store = make_gtk_secret_store("com.orvane.quillmere.desktop.gtk-test", limits);
    // Meanwhile the main context runs on: a timer keeps ticking.
    int ticks = 0;
    const auto ticker = g_timeout_add(
        20, [](gpointer data) -> gboolean { return ++*static_cast<int*>(data), TRUE; }, &ticks);
    const auto started = g_get_monotonic_time();
    const auto lookup = awaited<SecretLookup>([&](auto done) { store->find({{"proxy", "p:1"}}, done); });
    ASSERT_TRUE(lookup && std::holds_alternative<std::string>(*lookup));
    EXPECT_EQ(std::get<std::string>(*lookup), "no answer within 0.5 s");
    EXPECT_LT(g_get_monotonic_time() - started, 4 * G_USEC_PER_SEC);
    EXPECT_GT(ticks, 5) << "the main context was held";
    // Storing waits its own, longer limit, for the desktop's own questions.
    const auto stored = awaited<std::optional<std::string>>([&](auto done) {
        store->store("label", {{"proxy", "p:1"}}, "secret", done);
    });
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::optional<std::string>("no answer within 1.5 s"));
    g_source_remove(ticker);
    // A store that goes with a call still open ends at once; the call's answer never comes.
    bool answered = false;
    store->remove({{"proxy", "p:1"}}, [&](std::optional<std::string>) { answered = true; });
    const auto going = g_get_monotonic_time();
    store.reset();
    EXPECT_LT(g_get_monotonic_time() - going, 4 * G_USEC_PER_SEC);
    run_until([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace quillmere::platform
