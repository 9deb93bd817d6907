#include "shared/system_file_owners.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quillmere::platform {
namespace {

// "/a/b/c" → "/a/b/c", "/a/b", "/a", "/".
void add_steps(const std::string& path, std::vector<PathStep>& steps)
{
    auto at = path;
    while (!at.empty()) {
        struct stat info { };
        if (::lstat(at.c_str(), &info) == 0) {
            const auto kind = S_ISLNK(info.st_mode) ? PathStep::Kind::Link
                : S_ISDIR(info.st_mode)             ? PathStep::Kind::Folder
                                                    : PathStep::Kind::File;
            PathStep step{at, kind, info.st_uid, info.st_gid, static_cast<std::uint32_t>(info.st_mode & 07777)};
            bool seen = false;
            for (const auto& known : steps)
                seen = seen || known.path == at;
            if (!seen)
                steps.push_back(std::move(step));
        }
        if (at == "/")
            break;
        const auto slash = at.find_last_of('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
}

class LinuxFileOwners final : public FileOwners {
public:
    [[nodiscard]] std::uint32_t user() const override { return ::geteuid(); }

    [[nodiscard]] std::vector<PathStep> steps(const std::string& path) const override
    {
        std::vector<PathStep> steps;
        if (path.empty() || path.front() != '/')
            return steps;
        add_steps(path, steps);
        // Where the links lead: those files and folders decide what is read.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (real && path != real.get())
            add_steps(real.get(), steps);
        return steps;
    }
};

} // namespace

const FileOwners& system_file_owners()
{
    static const LinuxFileOwners owners;
    return owners;
}

} // namespace quillmere::platform
