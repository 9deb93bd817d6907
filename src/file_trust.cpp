#include "file_trust.h"

namespace quillmere {
namespace {

constexpr std::uint32_t kGroupWrite = 020;
constexpr std::uint32_t kOtherWrite = 002;
constexpr std::uint32_t kSticky = 01000;

} // namespace

std::optional<std::string> changeable_by_others(const std::vector<platform::PathStep>& steps, std::uint32_t user)
{
    using Kind = platform::PathStep::Kind;
    for (const auto& step : steps) {
        if (step.owner != 0 && step.owner != user)
            return step.path + " belongs to another user (uid " + std::to_string(step.owner) + ")";
        // A link's own mode bits mean nothing; whoever can replace it is its folder's business.
        if (step.kind == Kind::Link)
            continue;
        // The root group is root's; any other may hold other users.
        const bool others = (step.mode & kOtherWrite) || ((step.mode & kGroupWrite) && step.group != 0);
        if (!others)
            continue;
        if (step.kind == Kind::Folder && (step.mode & kSticky))
            continue;
        return step.path + " is writable by others";
    }
    return std::nullopt;
}

} // namespace quillmere
