#pragma once
// Who can change a file: its owner and mode bits, and those of every folder it lies in.

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::platform {

// One step of a path, as the file system reports it (a link itself, not what it points to).
struct PathStep {
    enum class Kind { File, Folder, Link };
    std::string path;
    Kind kind = Kind::File;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // The permission bits with the sticky bit (07777).
    std::uint32_t mode = 0;

    bool operator==(const PathStep&) const = default;
};

class FileOwners {
public:
    virtual ~FileOwners() = default;
    // The user the shell runs as.
    [[nodiscard]] virtual std::uint32_t user() const = 0;
    // `path` and every folder above it up to the root, both as written and with its links
    // followed; a step that does not exist is left out.
    [[nodiscard]] virtual std::vector<PathStep> steps(const std::string& path) const = 0;
};

} // namespace quillmere::platform
