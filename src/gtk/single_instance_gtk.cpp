#include "gtk/single_instance_gtk.h"

#include "shared/launch_message.h"

#include <gio/gunixsocketaddress.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace quillmere::platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kConnectWaitMs = 300;

enum class Handover { NotConnected, Acknowledged, Unanswered };

using Clock = std::chrono::steady_clock;

int elapsed_ms(Clock::time_point since)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// XDG_RUNTIME_DIR (per user, 0700), else a folder of the user's own under the temporary one.
std::string runtime_dir()
{
    std::string dir = g_get_user_runtime_dir();
    g_mkdir_with_parents(dir.c_str(), 0700);
    return dir;
}

struct FdClose {
    int fd;
    ~FdClose()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Waits for `events` on `fd` until `deadline_ms` from `since` have passed.
bool wait_for(int fd, short events, Clock::time_point since, int deadline_ms)
{
    while (true) {
        const int left = deadline_ms - elapsed_ms(since);
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Waits up to `answer_ms` for the acknowledgement once the launch is on its way: the running
// instance may be busy (or stopped) for a while before it reads it.
Handover send(const std::string& socket_path, const std::string& message, int answer_ms)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof(address.sun_path))
        return Handover::NotConnected;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const FdClose socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0)
        return Handover::NotConnected;
    const auto connecting = Clock::now();
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // EAGAIN: the running instance's backlog is full, and nothing was connected.
        if (errno != EINPROGRESS)
            return Handover::NotConnected;
        int failure = 0;
        socklen_t size = sizeof(failure);
        if (!wait_for(socket.fd, POLLOUT, connecting, kConnectWaitMs)
            || ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
            return Handover::NotConnected;
    }
    // From the first byte on the running instance may act on this launch, so it is never sent
    // again: from here on only the acknowledgement is awaited.
    const auto sending = Clock::now();
    std::size_t written = 0;
    while (written < message.size()) {
        const auto n = ::send(socket.fd, message.data() + written, message.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Handover::Unanswered;
        if (!wait_for(socket.fd, POLLOUT, sending, answer_ms))
            return Handover::Unanswered;
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        if (!wait_for(socket.fd, POLLIN, sending, answer_ms))
            return Handover::Unanswered;
        char buffer[64];
        const auto n = ::recv(socket.fd, buffer, sizeof(buffer), 0);
        if (n == 0)
            return Handover::Unanswered;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return Handover::Unanswered;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer.substr(0, answer.find('\n')) == "ok" ? Handover::Acknowledged : Handover::Unanswered;
}

// One connection of a later launch: its line is read without blocking the main loop, answered
// "ok", and the connection closed; whatever follows the line is not read, and a line longer
// than kMaxMessage ends the connection unanswered.
struct Reader {
    GOwned<GSocketConnection> connection;
    std::function<void(Launch)> on_launch;
    std::string received;
};

void read_more(Reader* reader);

void on_read(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Reader> reader(static_cast<Reader*>(data));
    GError* failure = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &failure);
    const GOwnedError error(failure);
    if (!bytes)
        return;
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    reader->received.append(chunk ? chunk : "", size);
    g_bytes_unref(bytes);
    const auto end = reader->received.find('\n');
    if (end == std::string::npos) {
        if (size == 0 || reader->received.size() > kMaxMessage)
            return; // closed before a whole line, or too long: no launch
        read_more(reader.release());
        return;
    }
    auto launch = decode_launch(std::string_view(reader->received).substr(0, end));
    auto* stream = G_IO_STREAM(reader->connection.get());
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), "ok\n", 3, nullptr, nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    if (!launch.args.empty())
        reader->on_launch(std::move(launch));
}

void read_more(Reader* reader)
{
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(G_IO_STREAM(reader->connection.get())), 64 * 1024,
        G_PRIORITY_DEFAULT, nullptr, on_read, reader);
}

} // namespace

GtkSingleInstance::GtkSingleInstance(const std::string& identifier, const Timings& timings) : m_timings(timings)
{
    const auto dir = runtime_dir();
    m_lockPath = dir + "/" + identifier + ".lock";
    m_socketPath = dir + "/" + identifier + ".sock";
}

GtkSingleInstance::~GtkSingleInstance()
{
    if (m_service) {
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    }
    if (m_lockFd >= 0) {
        // The lock goes with the descriptor; the file stays, as the next instance takes it over.
        ::close(m_lockFd);
    }
}

bool GtkSingleInstance::acquire_or_forward(const Launch& launch, bool& delivered)
{
    delivered = false;
    const auto message = encode_launch(launch);
    const auto started = Clock::now();
    while (true) {
        // The kernel drops the lock with its holder, so a killed instance leaves none behind.
        const int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return true; // no usable lock folder: run rather than refuse to start
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_lockFd = fd;
            const auto pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.data(), pid.size()) < 0) {
                // The number is for people looking; the lock itself is what counts.
            }
            return true;
        }
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (!held)
            return true;
        switch (send(m_socketPath, message, m_timings.handover_answer_ms)) {
        case Handover::Acknowledged:
            delivered = true;
            return false;
        case Handover::Unanswered:
            return false;
        case Handover::NotConnected:
            break;
        }
        // The first instance may still be starting; try again until it listens or goes away.
        if (elapsed_ms(started) > m_timings.handover_connect_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

bool GtkSingleInstance::listen(std::function<void(Launch)> on_launch)
{
    m_onLaunch = std::move(on_launch);
    ::unlink(m_socketPath.c_str()); // a socket left by a killed instance
    m_service.reset(g_socket_service_new());
    // Launches come in bursts (a user double-clicking, a session restoring): room for them all.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(m_service.get()), 128);
    const GOwned<GSocketAddress> address(g_unix_socket_address_new(m_socketPath.c_str()));
    GError* failure = nullptr;
    // Only the user may connect: the socket is made owner-only before anyone can reach it.
    const auto previous = ::umask(0077);
    const bool bound = g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), address.get(),
        G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &failure);
    ::umask(previous);
    const GOwnedError error(failure);
    if (!bound) {
        m_service.reset();
        return false;
    }
    g_signal_connect(m_service.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(m_service.get());
    return true;
}

gboolean GtkSingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self)
{
    auto* instance = static_cast<GtkSingleInstance*>(self);
    read_more(
        new Reader{GOwned<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(connection))), instance->m_onLaunch, {}});
    return TRUE;
}

} // namespace quillmere::platform
