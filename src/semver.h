#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing and precedence, for deciding whether
// a release is newer than the running shell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
    std::string build; // kept for display, ignored by precedence
};

// MAJOR.MINOR.PATCH[-prerelease][+build], nothing around it: no "v" prefix, no white space,
// no leading zeros in numbers, and each number within 64 bits.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
[[nodiscard]] int compare_semver(const SemVer& a, const SemVer& b);

// True only when `candidate` is a valid version with higher precedence than `running`.
[[nodiscard]] bool is_update(std::string_view candidate, std::string_view running);

} // namespace quillmere
