// The desktop's chime player against a real sound server (a private PulseAudio whose
// only sink is a null sink, recorded through its monitor), against no server, and
// against a server that accepts the connection and never answers.

#include "log_sink.h"
#include "qt/system_parts.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using quillmere::platform::make_chime;

// Sets variables for one test and puts the old values back.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Captures the log for one test; afterwards nothing is logged, since a player thread
// left behind may still write.
class CapturedLog {
public:
    CapturedLog() { quillmere::log::init_for_test("warn", &m_lines); }
    ~CapturedLog() { quillmere::log::init_for_test("off", nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Read only once the player's thread has ended or is known to be blocked.
    [[nodiscard]] long count(std::string_view text) const
    {
        return std::count_if(m_lines.begin(), m_lines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    std::vector<std::string> m_lines;
};

// The file the player writes its sound to when it loads.
bool wait_for_sound_file(const QTemporaryDir& dir)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!QDir(dir.filePath(QStringLiteral("run"))).entryList({QStringLiteral("*chime.wav")}).isEmpty())
            return true;
        QThread::msleep(10);
    }
    return false;
}

// What every test gives the player: its own runtime folder, the PulseAudio driver only
// (the ALSA fallback would sound on a developer's speakers) and no autospawned server.
std::map<std::string, std::string> player_env(const QTemporaryDir& dir, const QString& server)
{
    QDir(dir.path()).mkdir(QStringLiteral("run"));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile client(dir.filePath(QStringLiteral("client.conf")));
    if (client.open(QIODevice::WriteOnly))
        client.write("autospawn = no\n");
    return {
        {"XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("run")).toStdString()},
        {"PULSE_SERVER", server.toStdString()},
        {"PULSE_CLIENTCONFIG", client.fileName().toStdString()},
        {"PULSE_COOKIE", dir.filePath(QStringLiteral("cookie")).toStdString()},
        {"CANBERRA_DRIVER", "pulse"},
    };
}

// A private PulseAudio with a null sink, and a recording of what reaches it.
class NullSinkServer {
public:
    explicit NullSinkServer(const QTemporaryDir& dir) : m_socket(dir.filePath(QStringLiteral("pulse.sock")))
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                QStringLiteral("--enable-memfd=no"), QStringLiteral("-L"),
                QStringLiteral("module-null-sink sink_name=null rate=44100 channels=1"), QStringLiteral("-L"),
                QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket});
        const QDeadlineTimer deadline(20000);
        while (!QFile::exists(m_socket) && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning)
            QThread::msleep(20);

        env.insert(QStringLiteral("PULSE_SERVER"), address());
        env.insert(QStringLiteral("PULSE_COOKIE"), dir.filePath(QStringLiteral("cookie")));
        m_recorder.setProcessEnvironment(env);
        m_recorder.start(QStringLiteral("parec"),
            {QStringLiteral("--device=null.monitor"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                QStringLiteral("--channels=1"), QStringLiteral("--rate=44100"), QStringLiteral("--latency-msec=20")});
        // The null sink's monitor streams silence as soon as the recording runs: the
        // first bytes mean nothing played from now on is missed.
        m_recording = m_recorder.waitForStarted(20000) && m_recorder.waitForReadyRead(20000);
    }
    ~NullSinkServer()
    {
        for (auto* process : {&m_recorder, &m_server}) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    NullSinkServer(const NullSinkServer&) = delete;
    NullSinkServer& operator=(const NullSinkServer&) = delete;

    [[nodiscard]] QString address() const { return QStringLiteral("unix:") + m_socket; }
    [[nodiscard]] bool recording() const { return m_recording && m_recorder.state() == QProcess::Running; }

    // Waits for a sound whose peak is at least `loud`, and returns its peak; 0 when
    // none came before the deadline. What was recorded up to it is consumed.
    int next_sound(int loud, int deadline_ms)
    {
        const QDeadlineTimer deadline(deadline_ms);
        int peak = 0, quiet_samples = 0;
        while (!deadline.hasExpired()) {
            m_recorder.waitForReadyRead(50);
            m_pending += m_recorder.readAll();
            const int whole = static_cast<int>(m_pending.size()) / 2 * 2;
            for (int at = 0; at < whole; at += 2) {
                const auto sample = static_cast<std::int16_t>(
                    static_cast<std::uint8_t>(m_pending[at]) | static_cast<std::uint8_t>(m_pending[at + 1]) << 8);
                const int level = std::abs(static_cast<int>(sample));
                if (level >= loud || peak >= loud) {
                    peak = std::max(peak, level);
                    quiet_samples = level < 64 ? quiet_samples + 1 : 0;
                }
                // A sound ends with a tenth of a second of near silence.
                if (quiet_samples > 4410) {
                    m_pending.remove(0, at + 2);
                    return peak;
                }
            }
            m_pending.remove(0, whole);
        }
        return peak >= loud ? peak : 0;
    }

private:
    QString m_socket;
    QProcess m_server;
    QProcess m_recorder;
    bool m_recording = false;
    QByteArray m_pending;
};

TEST(ChimePlayer, EveryPlayReachesTheSoundServerAtItsLevel)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
        GTEST_SKIP() << "needs pulseaudio and parec (Debian pulseaudio, pulseaudio-utils)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedEnv env(player_env(dir, QStringLiteral("unix:") + dir.filePath(QStringLiteral("pulse.sock"))));
    NullSinkServer server(dir);
    ASSERT_TRUE(server.recording());

    auto chime = make_chime();
    // The file's peak is 8,086; the server's mixing may move it by a few percent.
    constexpr int kLoud = 4000;
    for (const char* round : {"first play, which loads the player", "a later play"}) {
        SCOPED_TRACE(round);
        chime->play();
        const int peak = server.next_sound(kLoud, 20000);
        EXPECT_GE(peak, 7500);
        EXPECT_LE(peak, 8700);
    }
    // Plays asked for together are not lost: at least one sound follows them.
    chime->play();
    chime->play();
    EXPECT_GE(server.next_sound(kLoud, 20000), kLoud);
}

TEST(ChimePlayer, NoSoundServerOnlyMeansNoSoundAndOneWarning)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedEnv env(player_env(dir, QStringLiteral("unix:") + dir.filePath(QStringLiteral("nothing-here"))));
    const CapturedLog log;
    auto chime = make_chime();
    EXPECT_NO_THROW(chime->play());
    // Once the player is loading, a second play is a second attempt: the teardown
    // still starts it.
    ASSERT_TRUE(wait_for_sound_file(dir));
    EXPECT_NO_THROW(chime->play());
    EXPECT_NO_THROW(chime.reset());
    EXPECT_EQ(log.count("notification sound not played"), 1);
    EXPECT_EQ(log.count("leaving the chime's thread behind"), 0);
}

TEST(ChimePlayer, HungSoundServerHoldsUpNeitherPlayNorExit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A server that takes the connection and never answers; the sound library's own
    // connect timeout is far longer than the chime's stop deadline.
    const auto path = dir.filePath(QStringLiteral("hung.sock")).toStdString();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    const ScopedEnv env(player_env(dir, QStringLiteral("unix:") + QString::fromStdString(path)));
    const CapturedLog log;

    auto chime = make_chime();
    chime->play();
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "the player never connected";
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    // The player is now stuck in its handshake; neither a play nor the teardown waits for it.
    chime->play();
    chime.reset();
    EXPECT_EQ(log.count("leaving the chime's thread behind"), 1);
    // Unblocks the thread left behind: its connection fails and it ends.
    ::close(connection);
    ::close(listener);
}

} // namespace
