#include "platform/qt/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>

namespace quillmere::platform {
namespace {

constexpr qint64 kMaxMessage = 1 << 20;
constexpr int kForwardDeadlineMs = 8000;

QString runtime_dir()
{
    // XDG_RUNTIME_DIR when set (per user, 0700); Qt falls back to a private folder of its own.
    auto dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

bool send(const QString& socketPath, const std::vector<std::string>& args)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(300))
        return false;
    const auto message = nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    socket.write(message.data(), static_cast<qint64>(message.size()));
    if (!socket.waitForBytesWritten(1000))
        return false;
    // The running instance acknowledges once it has queued the arguments.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(2000))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

} // namespace

SingleInstance::SingleInstance(const std::string& identifier)
{
    const auto dir = runtime_dir();
    const auto name = QString::fromStdString(identifier);
    m_lockPath = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
    m_socketPath = dir + QLatin1Char('/') + name + QStringLiteral(".sock");
}

bool SingleInstance::acquire_or_forward(const std::vector<std::string>& args, bool& delivered)
{
    delivered = false;
    // Sockets want an application object; a light one serves while this process is
    // only a messenger, and is gone again should it become the first instance.
    int argc = 1;
    char name[] = "quillmere-desktop";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> messenger;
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
        if (send(m_socketPath, args)) {
            delivered = true;
            return false;
        }
        // The first instance may still be starting; try again until it listens or goes away.
        if (clock.elapsed() > kForwardDeadlineMs)
            return false;
        QThread::msleep(25);
    }
}

bool SingleInstance::listen(std::function<void(std::vector<std::string>)> on_launch)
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
                const auto line = socket->readLine();
                auto value = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
                std::vector<std::string> args;
                if (value.is_array())
                    for (const auto& entry : value)
                        if (entry.is_string())
                            args.push_back(entry.get<std::string>());
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                if (!args.empty())
                    on_launch(std::move(args));
            });
        }
    });
    return true;
}

} // namespace quillmere::platform
