// One contract for the desktop's secret store, run against the recorded fake and against
// libsecret talking to a real gnome-keyring on a session bus of the test's own.
#include "fake_app.h"
#include "qt/system_parts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>
#include <optional>
#include <string>

namespace quillmere {
namespace {

using platform::SecretAttributes;
using platform::StoredSecret;

// Runs the event loop until the store's call has answered; a call must never answer before it returns.
template <class Result, class Call> Result awaited(Call call)
{
    std::optional<Result> result;
    bool returned = false;
    QEventLoop loop;
    call([&](Result answer) {
        EXPECT_TRUE(returned) << "answered before the call returned";
        result = std::move(answer);
        loop.quit();
    });
    returned = true;
    if (!result) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!result)
        ADD_FAILURE() << "no answer within a minute";
    return result ? std::move(*result) : Result{};
}

std::optional<std::string> stored(
    platform::SecretStore& store, const std::string& label, const SecretAttributes& item, const std::string& secret)
{
    return awaited<std::optional<std::string>>([&](auto done) { store.store(label, item, secret, done); });
}

std::optional<std::string> removed(platform::SecretStore& store, const SecretAttributes& match)
{
    return awaited<std::optional<std::string>>([&](auto done) { store.remove(match, done); });
}

std::optional<StoredSecret> found(platform::SecretStore& store, const SecretAttributes& match)
{
    auto lookup = awaited<platform::SecretLookup>([&](auto done) { store.find(match, done); });
    if (const auto* error = std::get_if<std::string>(&lookup)) {
        ADD_FAILURE() << *error;
        return std::nullopt;
    }
    return std::get<std::optional<StoredSecret>>(lookup);
}

void check_contract(platform::SecretStore& store)
{
    const SecretAttributes proxy{{"proxy", "proxy.corp.example:3128"}, {"realm", "Corp"}};
    auto item = proxy;
    item["user"] = "agent";
    EXPECT_EQ(found(store, proxy), std::nullopt);
    ASSERT_EQ(stored(store, "label", item, "first"), std::nullopt);

    // Found by part of its attributes, with all of them.
    auto got = found(store, proxy);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secret, "first");
    EXPECT_EQ(got->attributes.at("user"), "agent");
    EXPECT_EQ(got->attributes.at("proxy"), "proxy.corp.example:3128");
    EXPECT_EQ(found(store, {{"proxy", "proxy.corp.example:3128"}, {"realm", "Other"}}), std::nullopt);

    // The same attributes: replaced, not doubled.
    ASSERT_EQ(stored(store, "label", item, "second"), std::nullopt);
    got = found(store, proxy);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secret, "second");

    EXPECT_EQ(removed(store, proxy), std::nullopt);
    EXPECT_EQ(found(store, proxy), std::nullopt);
    EXPECT_EQ(removed(store, proxy), std::nullopt) << "nothing to remove is no error";
}

TEST(SecretStoreContract, Fake)
{
    testing::FakeSecretStore store;
    // The fake answers at once unless held; held, it answers as the real store does, later.
    store.hold = true;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&store] { store.answer_held(); });
    pump.start(0);
    check_contract(store);
}

// A process that owns the Secret Service's name and never reads a message: a hung daemon.
constexpr const char* kHungService = "import time, dbus\n"
                                     "dbus.SessionBus().request_name('org.freedesktop.secrets')\n"
                                     "time.sleep(3600)\n";

// A private session bus with gnome-keyring's Secret Service and an unlocked throw-away keyring,
// or (`hung`) with a service that never answers.
class PrivateKeyring {
public:
    explicit PrivateKeyring(bool hung = false)
    {
        const auto root = QString::fromStdString(m_dir.path());
        QDir(root).mkpath(QStringLiteral("services"));
        QDir(root).mkpath(QStringLiteral("data"));
        QDir(root).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(
            root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(root + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // Only the services put into its own (empty) folder: nothing of the machine's starts.
        config.write(QStringLiteral("<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                                    "<auth>EXTERNAL</auth><servicedir>%1/services</servicedir>"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                         .arg(root)
                         .toUtf8());
        config.close();
        QProcess bus;
        // A file, not a pipe: the forked daemon keeps the descriptor.
        const auto printed = root + QStringLiteral("/bus.out");
        bus.setStandardOutputFile(printed);
        bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--fork"),
                QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        if (!bus.waitForFinished(15000) || bus.exitCode() != 0)
            return;
        QFile out(printed);
        if (!out.open(QIODevice::ReadOnly))
            return;
        const auto lines = QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() < 2)
            return;
        m_address = lines[0].trimmed();
        m_busPid = lines[1].trimmed().toLongLong();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("HOME"), root);
        m_keyring.setProcessEnvironment(env);
        // The keyring's password: an empty line, on a standard input that then ends.
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        if (hung)
            m_keyring.start(
                QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kHungService)});
        else
            m_keyring.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                    QStringLiteral(
                        "printf '\\n' | exec gnome-keyring-daemon --foreground --components=secrets --unlock")});
        if (!m_keyring.waitForStarted(10000))
            return;
        // libsecret reaches the session bus the process names, and keeps its first look at the
        // service: it must be there before the first call.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8().constData(), 1);
        for (int i = 0; i < 100 && !m_ready; ++i) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    QStringLiteral("string:org.freedesktop.secrets")});
            ask.waitForFinished(5000);
            m_ready = ask.readAllStandardOutput().contains("boolean true");
            if (!m_ready)
                QThread::msleep(100);
        }
    }

    ~PrivateKeyring()
    {
        if (m_keyring.state() != QProcess::NotRunning) {
            m_keyring.kill();
            m_keyring.waitForFinished(5000);
        }
        if (m_busPid > 0)
            kill(static_cast<pid_t>(m_busPid), SIGTERM);
    }

    [[nodiscard]] bool ready() const { return m_ready; }
    // What the daemon said, for a failure's message.
    [[nodiscard]] std::string said() { return m_keyring.readAllStandardError().toStdString(); }

private:
    testing::TempDir m_dir;
    QString m_address;
    qint64 m_busPid = 0;
    QProcess m_keyring;
    bool m_ready = false;
};

TEST(SecretStoreContract, SecretServiceThroughLibsecret)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed (scripts/install-deps.sh)";
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ready()) << keyring.said();
    auto store = platform::make_secret_store("com.orvane.quillmere.desktop.contract-test");
    check_contract(*store);
}

// libsecret and GLib keep the session bus and the service they met first for the whole process:
// the store that never answers is met in a process of its own, this binary run again.
constexpr const char* kHungChild = "QUILLMERE_TEST_HUNG_SECRET_SERVICE";

TEST(SecretStoreTimeLimit, AStoreThatNeverAnswersFailsEachCallInTimeAndHoldsNothing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
        || QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dbus")})
            != 0)
        GTEST_SKIP() << "dbus-daemon or python3-dbus is not installed";
    if (!qEnvironmentVariableIsSet(kHungChild)) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromUtf8(kHungChild), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral(
                "--gtest_filter=SecretStoreTimeLimit.AStoreThatNeverAnswersFailsEachCallInTimeAndHoldsNothing")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const auto said = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
        return;
    }
    PrivateKeyring hung(true);
    ASSERT_TRUE(hung.ready()) << hung.said();
    auto store = platform::make_secret_store("com.orvane.quillmere.desktop.contract-test", 500);
    // Meanwhile the calling thread's event loop runs on: a timer keeps ticking.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    const auto lookup = awaited<platform::SecretLookup>([&](auto done) { store->find({{"proxy", "p:1"}}, done); });
    ASSERT_TRUE(std::holds_alternative<std::string>(lookup));
    EXPECT_EQ(std::get<std::string>(lookup), "no answer within 500 ms");
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(removed(*store, {{"proxy", "p:1"}}), std::optional<std::string>("no answer within 500 ms"));
    // Storing waits longer (the keyring may ask for its own password first), and still ends.
    EXPECT_EQ(stored(*store, "label", {{"proxy", "p:1"}, {"realm", "R"}, {"user", "u"}}, "secret"),
        std::optional<std::string>("no answer within 5 s"));
    // A store that goes while a call is under way takes it along, answering nothing more.
    bool answered = false;
    store->find({{"proxy", "p:1"}}, [&answered](platform::SecretLookup) { answered = true; });
    clock.restart();
    store.reset();
    EXPECT_LT(clock.elapsed(), 4000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace quillmere
