#include "qt/system_parts.h"

namespace quillmere::platform {
namespace {

// Windows guards files with access lists, not owners and mode bits; the administrator's file
// lives in a folder only administrators can write, so nothing is reported here.
class WindowsFileOwners final : public FileOwners {
public:
    [[nodiscard]] std::uint32_t user() const override { return 0; }
    [[nodiscard]] std::vector<PathStep> steps(const std::string&) const override { return {}; }
};

} // namespace

const FileOwners& system_file_owners()
{
    static const WindowsFileOwners owners;
    return owners;
}

} // namespace quillmere::platform
