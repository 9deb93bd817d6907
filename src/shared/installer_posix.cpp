#include "shared/installer_posix.h"

#include "ports/log.h"
#include "shared/minisign.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

constexpr std::string_view kStagePrefix = ".quillmere-update-";

std::string errno_text()
{
    return std::strerror(errno);
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Set by restart(), run once the application has shut down.
std::vector<std::string>& pending_restart()
{
    static std::vector<std::string> command;
    return command;
}

// The update is the new program file itself, as an AppImage is: written beside the old one
// as it downloads, hashed on the way, and renamed over it once verified, so a launch at any
// moment finds either the old or the new program, never a partial one.
class StagedFile final : public StagedUpdate, public std::enable_shared_from_this<StagedFile> {
public:
    StagedFile(std::string program, std::string path, int fd, std::shared_ptr<const InstallerLoop> loop)
        : m_program(std::move(program)), m_path(std::move(path)), m_fd(fd), m_loop(std::move(loop))
    {
    }

    ~StagedFile() override { release(); }

    std::optional<std::string> write(std::span<const char> bytes) override
    {
        m_hasher.update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        while (!bytes.empty()) {
            const auto written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return "cannot write the update: " + errno_text();
            bytes = bytes.subspan(static_cast<size_t>(written));
        }
        return std::nullopt;
    }

    void commit(std::string public_key, std::string signature, SignedCommentCheck check,
        std::function<void(std::optional<std::string>)> done) override
    {
        // Verifying and syncing a large file takes seconds the window must not wait for.
        m_loop->in_background(
            [self = shared_from_this(), loop = m_loop, public_key = std::move(public_key),
                signature = std::move(signature), check = std::move(check), done = std::move(done)]() mutable {
                auto error = self->finish(public_key, signature, check);
                // Whoever still holds this object lets go of it later, on another thread: a
                // refused file must be gone before the completion says it is.
                self->release();
                self.reset();
                loop->on_ui([done = std::move(done), error = std::move(error)] { done(error); });
            });
    }

private:
    void release()
    {
        if (const int fd = std::exchange(m_fd, -1); fd >= 0)
            ::close(fd);
        if (!std::exchange(m_settled, true))
            ::unlink(m_path.c_str());
    }

    std::optional<std::string> finish(
        const std::string& public_key, const std::string& signature, const SignedCommentCheck& check)
    {
        const auto verified = verify_minisign_hash(public_key, signature, m_hasher.final());
        if (const auto* failure = std::get_if<std::string>(&verified))
            return "signature check failed: " + *failure;
        if (auto refusal = check(std::get<SignedComment>(verified).text))
            return refusal;
        if (::fsync(m_fd) != 0)
            return "cannot write the update: " + errno_text();
        if (::fchmod(m_fd, 0755) != 0)
            return "cannot make the update executable: " + errno_text();
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return "cannot write the update: " + errno_text();
        if (::rename(m_path.c_str(), m_program.c_str()) != 0)
            return "cannot replace " + m_program + ": " + errno_text();
        m_settled = true;
        // The rename itself reaches the disk only with its folder.
        if (const int folder = ::open(folder_of(m_program).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return std::nullopt;
    }

    const std::string m_program;
    const std::string m_path;
    int m_fd;
    const std::shared_ptr<const InstallerLoop> m_loop;
    MinisignHasher m_hasher;
    bool m_settled = false; // renamed into place or removed: the path is no longer ours
};

class SelfReplacingInstaller final : public Installer {
public:
    SelfReplacingInstaller(std::string program, std::vector<std::string> restart_args, InstallerLoop loop)
        : m_program(std::move(program)), m_restart_args(std::move(restart_args)),
          m_loop(std::make_shared<const InstallerLoop>(std::move(loop)))
    {
    }

    std::string program_file() override { return m_program; }

    std::optional<std::string> unavailable_reason() override
    {
        if (m_program.empty())
            return std::string("the program's own file cannot be found");
        if (::access(m_program.c_str(), W_OK) != 0 || ::access(folder_of(m_program).c_str(), W_OK) != 0)
            return m_program + " is not writable by this user (installed by the system's package manager?)";
        return std::nullopt;
    }

    std::variant<std::shared_ptr<StagedUpdate>, std::string> stage() override
    {
        auto path = folder_of(m_program) + "/" + std::string(kStagePrefix) + "XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return "cannot write beside " + m_program + ": " + errno_text();
        return std::make_shared<StagedFile>(m_program, path, fd, m_loop);
    }

    void remove_leftovers() override
    {
        const auto folder = folder_of(m_program);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        while (const auto* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (!name.starts_with(kStagePrefix))
                continue;
            const auto path = folder + "/" + std::string(name);
            struct stat info { };
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
                && ::unlink(path.c_str()) == 0)
                log::info(log::target::updater, "removed {}, left by an interrupted update", path);
        }
        ::closedir(dir);
    }

    void restart() override
    {
        auto command = m_restart_args;
        command.insert(command.begin(), m_program);
        pending_restart() = std::move(command);
        m_loop->quit();
    }

private:
    const std::string m_program;
    const std::vector<std::string> m_restart_args;
    const std::shared_ptr<const InstallerLoop> m_loop;
};

} // namespace

std::unique_ptr<Installer> make_posix_installer(
    std::string program, std::vector<std::string> restart_args, InstallerLoop loop)
{
    return std::make_unique<SelfReplacingInstaller>(std::move(program), std::move(restart_args), std::move(loop));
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
