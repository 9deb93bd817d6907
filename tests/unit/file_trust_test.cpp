/*
 * Tests the rule that tells whether someone other than root or the given user could change a file
 * through any step of its path. changeable_by_others takes the steps from the file up to the root
 * and returns a text on the first bad one, or nothing. It works on plain values, so no real file
 * or second account is needed.
 */
#include "file_trust.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using platform::PathStep;
using Kind = PathStep::Kind;

// The two ids need only differ from each other and from root's 0.
constexpr std::uint32_t kUser = 1000;
constexpr std::uint32_t kOther = 1001;

// The numbers are owner, group and mode, in that order.
const PathStep kRoot{"/", Kind::Folder, 0, 0, 0755};
const PathStep kEtc{"/etc", Kind::Folder, 0, 0, 0755};

// The owner is judged first, whatever the mode: a foreign owner of a 0400 file can give himself
// write access. Group write passes for group 0 but not for group 50. The sticky bit excuses a
// folder open to all, since there only an entry's owner, the folder's owner or root may rename or
// delete it.
TEST(FileTrust, OnlyRootAndTheUserMayChangeAStep)
{
    struct Row {
        const char* name;
        PathStep step;
        std::optional<std::string> why;
    };
    const Row rows[] = {
        {"root's file", {"/etc/p.json", Kind::File, 0, 0, 0644}, std::nullopt},
        {"the user's own file", {"/etc/p.json", Kind::File, kUser, kUser, 0600}, std::nullopt},
        {"root's group may write", {"/etc/p.json", Kind::File, 0, 0, 0664}, std::nullopt},
        {"another user's file", {"/etc/p.json", Kind::File, kOther, 0, 0644},
            "/etc/p.json belongs to another user (uid 1001)"},
        {"another user's read-only file", {"/etc/p.json", Kind::File, kOther, 0, 0400},
            "/etc/p.json belongs to another user (uid 1001)"},
        {"writable by all", {"/etc/p.json", Kind::File, 0, 0, 0666}, "/etc/p.json is writable by others"},
        {"writable by its group", {"/etc/p.json", Kind::File, 0, 50, 0664}, "/etc/p.json is writable by others"},
        // A sticky file means nothing: others still write it.
        {"sticky, writable by all", {"/etc/p.json", Kind::File, 0, 0, 01666}, "/etc/p.json is writable by others"},
        {"folder writable by all", {"/etc/q", Kind::Folder, 0, 0, 0777}, "/etc/q is writable by others"},
        {"folder writable by its group", {"/etc/q", Kind::Folder, kUser, 50, 0775}, "/etc/q is writable by others"},
        {"sticky folder writable by all, as /tmp", {"/tmp", Kind::Folder, 0, 0, 01777}, std::nullopt},
        {"another user's sticky folder", {"/tmp/q", Kind::Folder, kOther, 0, 01777},
            "/tmp/q belongs to another user (uid 1001)"},
        // A link's bits are always 0777; only who may replace it counts.
        {"root's link", {"/etc/l", Kind::Link, 0, 0, 0777}, std::nullopt},
        {"another user's link", {"/etc/l", Kind::Link, kOther, kOther, 0777},
            "/etc/l belongs to another user (uid 1001)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(changeable_by_others({row.step, kEtc, kRoot}, kUser), row.why) << row.name;
}

TEST(FileTrust, EveryStepCountsAndTheFirstProblemIsNamed)
{
    // No steps, no problem: a caller gets no warning from an empty list.
    EXPECT_EQ(changeable_by_others({}, kUser), std::nullopt);
    const PathStep file{"/srv/a/ca.pem", Kind::File, 0, 0, 0644};
    const PathStep open_folder{"/srv/a", Kind::Folder, 0, 0, 0777};
    const PathStep foreign_folder{"/srv", Kind::Folder, kOther, 0, 0755};
    EXPECT_EQ(changeable_by_others({file, open_folder, foreign_folder, kRoot}, kUser), "/srv/a is writable by others");
    EXPECT_EQ(changeable_by_others({file, foreign_folder, kRoot}, kUser), "/srv belongs to another user (uid 1001)");
    // The walk does not end at the first "/": a later step is judged as well.
    EXPECT_EQ(
        changeable_by_others({file, kRoot, PathStep{"/", Kind::Folder, 0, 0, 0777}}, kUser), "/ is writable by others");
}

} // namespace
} // namespace quillmere
