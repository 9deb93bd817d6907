#include "qt/single_instance.h"

#include "shared/launch_message.h"
#include "shared/runtime_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace quillmere::platform {
namespace {

constexpr qint64 kMaxMessage = 1 << 20;

enum class Handover { NotConnected, Acknowledged, Unanswered };

// Waits up to `answer_ms` for the acknowledgement once the arguments are on their way: the
// running instance may be busy (or stopped) for a while before it reads them.
Handover send(const QString& socketPath, const QByteArray& message, int answer_ms)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(300))
        return Handover::NotConnected;
    // From the first byte on the running instance may act on this launch, so it is
    // never sent again: from here on only the acknowledgement is awaited.
    QElapsedTimer clock;
    clock.start();
    const auto remaining = [&] { return static_cast<int>(std::max<qint64>(0, answer_ms - clock.elapsed())); };
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining()))
            return Handover::Unanswered;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(remaining()))
            return Handover::Unanswered;
    }
    return socket.readLine().trimmed() == "ok" ? Handover::Acknowledged : Handover::Unanswered;
}

} // namespace

SingleInstance::SingleInstance(const std::string& identifier, const Timings& timings) : m_timings(timings)
{
    const auto dir = runtime_dir();
    const auto name = QString::fromStdString(identifier);
    m_lockPath = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
    m_socketPath = dir + QLatin1Char('/') + name + QStringLiteral(".sock");
}

bool SingleInstance::acquire_or_forward(const Launch& launch, bool& delivered)
{
    delivered = false;
    // Sockets want an application object; a light one serves while this process is
    // only a messenger, and is gone again should it become the first instance.
    int argc = 1;
    char name[] = "quillmere-desktop";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> messenger;
    const auto message = QByteArray::fromStdString(encode_launch(launch));
    QElapsedTimer clock;
    clock.start();
    while (true) {
        auto lock = std::make_unique<QLockFile>(m_lockPath);
        // Never stale by age: a long-running instance keeps its lock. A lock left by a
        // killed instance is recognised by its dead process and taken over.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            return true;
        }
        if (lock->error() != QLockFile::LockFailedError)
            return true; // no usable lock folder: run rather than refuse to start
        if (!messenger && !QCoreApplication::instance())
            messenger = std::make_unique<QCoreApplication>(argc, argv);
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
        if (clock.elapsed() > m_timings.handover_connect_ms)
            return false;
        QThread::msleep(25);
    }
}

bool SingleInstance::listen(std::function<void(Launch)> on_launch)
{
    QLocalServer::removeServer(m_socketPath); // a socket left by a killed instance
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath))
        return false;
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this, on_launch] {
        while (auto* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_launch] {
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                // One launch per connection: whatever follows its line is not read.
                QObject::disconnect(socket, &QLocalSocket::readyRead, socket, nullptr);
                const auto line = socket->readLine();
                auto launch = decode_launch(std::string_view(line.constData(), static_cast<size_t>(line.size())));
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                if (!launch.args.empty())
                    on_launch(std::move(launch));
            });
        }
    });
    return true;
}

} // namespace quillmere::platform
