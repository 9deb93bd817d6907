/*
 * Tests the list of path steps that the system's file owners give for a path, using real files in
 * a temporary folder. The list must hold the link itself, the file it leads to and the folders up
 * to the root, each with its kind, and with owner and mode as the file system has them.
 */
#include "shared/system_file_owners.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quillmere::platform {
namespace {

// The pointer leads into the caller's vector, so it is valid only while that vector lives
// unchanged. Null means the path is no step.
const PathStep* step_of(const std::vector<PathStep>& steps, const QString& path)
{
    const auto found
        = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.path == path.toStdString(); });
    return found == steps.end() ? nullptr : &*found;
}

TEST(FileOwnersLinux, StepsUpToTheRootWithLinksFollowed)
{
    const auto& owners = system_file_owners();
    EXPECT_EQ(owners.user(), ::geteuid());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto open = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    // Set by chmod, as the umask would clear bits from a mode given at creation. The leading 1 is
    // the sticky bit, which the reported mode must keep.
    ASSERT_EQ(::chmod(open.toLocal8Bit().constData(), 01777), 0);
    const auto file = open + QStringLiteral("/ca.pem");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(file.toLocal8Bit().constData(), 0640), 0);
    const auto link = dir.filePath(QStringLiteral("link.pem"));
    ASSERT_TRUE(QFile::link(file, link));

    const auto steps = owners.steps(link.toStdString());
    const auto* at_link = step_of(steps, link);
    ASSERT_NE(at_link, nullptr);
    EXPECT_EQ(at_link->kind, PathStep::Kind::Link);
    const auto* at_file = step_of(steps, file);
    ASSERT_NE(at_file, nullptr);
    EXPECT_EQ(at_file->kind, PathStep::Kind::File);
    EXPECT_EQ(at_file->mode, 0640u);
    EXPECT_EQ(at_file->owner, ::geteuid());
    const auto* at_open = step_of(steps, open);
    ASSERT_NE(at_open, nullptr);
    EXPECT_EQ(at_open->kind, PathStep::Kind::Folder);
    EXPECT_EQ(at_open->mode, 01777u);
    EXPECT_NE(step_of(steps, QStringLiteral("/")), nullptr);

    // A missing file leaves its folders to be checked.
    const auto missing = owners.steps((open + QStringLiteral("/later.pem")).toStdString());
    EXPECT_EQ(step_of(missing, open + QStringLiteral("/later.pem")), nullptr);
    EXPECT_NE(step_of(missing, open), nullptr);
}

} // namespace
} // namespace quillmere::platform
