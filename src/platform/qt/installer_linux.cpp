#include "platform/installer.h"

#include "log.h"
#include "platform/minisign.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace quillmere::platform {
namespace {

// What the shell runs as: the AppImage when it runs from one, else its own file.
std::string program_file()
{
    const auto appimage = qEnvironmentVariable("APPIMAGE");
    return (appimage.isEmpty() ? QCoreApplication::applicationFilePath() : appimage).toStdString();
}

// Set by restart(), run once the application has shut down.
std::vector<std::string>& pending_restart()
{
    static std::vector<std::string> command;
    return command;
}

// The update is the new program file itself, as an AppImage is: verified in memory,
// written beside the old one and renamed over it, so a launch at any moment finds
// either the old or the new program, never a partial one.
class SelfReplacingInstaller final : public Installer {
public:
    explicit SelfReplacingInstaller(std::vector<std::string> args) : m_args(std::move(args)) {}

    std::optional<std::string> unavailable_reason() override
    {
        const auto path = program_file();
        const auto folder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
        if (::access(path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0)
            return path + " is not writable by this user (installed by the system's package manager?)";
        return std::nullopt;
    }

    std::optional<std::string> install(
        const std::string& artifact, const std::string& public_key, const std::string& signature) override
    {
        const auto bytes = std::span(reinterpret_cast<const unsigned char*>(artifact.data()), artifact.size());
        if (auto error = verify_minisign(public_key, signature, bytes))
            return "signature check failed: " + *error;
        const auto path = QString::fromStdString(program_file());
        QTemporaryFile file(QFileInfo(path).absolutePath() + QStringLiteral("/.quillmere-update-XXXXXX"));
        if (!file.open())
            return "cannot write beside " + path.toStdString() + ": " + file.errorString().toStdString();
        if (file.write(artifact.data(), static_cast<qint64>(artifact.size())) != static_cast<qint64>(artifact.size()) ||
            !file.flush() || ::fsync(file.handle()) != 0)
            return "cannot write the update: " + file.errorString().toStdString();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::ExeOther);
        if (std::rename(file.fileName().toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0)
            return "cannot replace " + path.toStdString() + ": " + std::strerror(errno);
        file.setAutoRemove(false); // renamed: nothing left to remove
        return std::nullopt;
    }

    void restart() override
    {
        auto command = m_args;
        if (command.empty())
            command.emplace_back();
        command.front() = program_file();
        pending_restart() = std::move(command);
        QCoreApplication::exit(0);
    }

private:
    std::vector<std::string> m_args;
};

} // namespace

std::unique_ptr<Installer> make_installer(std::vector<std::string> args)
{
    return std::make_unique<SelfReplacingInstaller>(std::move(args));
}

void run_pending_restart()
{
    const auto command = std::exchange(pending_restart(), {});
    if (command.empty())
        return;
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The same process carries on as the new program: same id, same output streams.
    ::execv(argv.front(), argv.data());
    log::error(log::target::updater, "restart into {} failed: {}", command.front(), std::strerror(errno));
}

} // namespace quillmere::platform
