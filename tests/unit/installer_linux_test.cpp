// The desktop's installer on real files: what it replaces, what it leaves alone, and that
// nothing but a verified, rightly named download ever takes the program's place.

#include "minisign_tool.h"
#include "qt/system_parts.h"
#include "shared/program_file.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

// A file that can't be opened reads as "<missing>", so a failed comparison tells a lost file from
// an empty one.
std::string read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

// Creates the parent folders first, so callers can name nested paths that don't exist yet. An
// existing file is truncated, and the text is on disk once `file` is closed at the end of the
// function.
void write(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
}

// Hidden files are listed because a staged download's name begins with a dot and would otherwise
// go unseen. Sorting by name lets the tests compare the list directly.
QStringList names_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Each test gets its own temporary folder and a fresh key pair, and all paths are relative to that
// folder. `sign` produces what a release would carry; `install` plays the caller that downloads
// and commits it.
class Installing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The loop runs once and merely gives the tool's error text a name; an empty text means
        // success. `-W` leaves the secret key without a password, so neither this call nor a later
        // signing stops at a prompt.
        for (const auto& error : {testing::run_minisign(m_dir.path(), {"-G", "-W", "-p", "k.pub", "-s", "k.key"})})
            ASSERT_TRUE(error.empty()) << error;
        m_public_key = read(m_dir.filePath("k.pub"));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The signature file's text for `data` with `comment` as its trusted comment.
    std::string sign(const std::string& data, const QString& comment, const QStringList& extra = {})
    {
        // Signing happens in its own folder, so its files never show up in the listings of `apps`.
        // Each call overwrites the previous artifact and signature, which is why the signature is
        // returned as text.
        write(path("signing/artifact"), data);
        const auto error = testing::run_minisign(m_dir.path(),
            QStringList{"-S", "-s", "k.key", "-m", "signing/artifact", "-x", "signing/artifact.minisig", "-t", comment}
                + extra);
        // An ASSERT can't be used here: it returns without a value, and this function returns a
        // string.
        EXPECT_TRUE(error.empty()) << error;
        return read(path("signing/artifact.minisig"));
    }

    // Streams `data` in pieces into a staged update and commits it; the error text, or nothing.
    std::optional<std::string> install(Installer& installer, const std::string& data, const std::string& signature,
        const std::optional<std::string>& refusal = std::nullopt, std::string* comment_seen = nullptr)
    {
        // Staging yields either an error text or the staged update, so the error has to be ruled
        // out before the update is taken out of the variant.
        auto staged = installer.stage();
        if (const auto* error = std::get_if<std::string>(&staged))
            return *error;
        auto file = std::get<std::shared_ptr<StagedUpdate>>(staged);
        // The last piece may be shorter: the 307217 bytes of `program_bytes` go out as 75 pieces
        // of 4096 and one of 17. The first failed write ends the install with its error, and
        // nothing is committed.
        for (size_t at = 0; at < data.size(); at += 4096)
            if (auto error = file->write(std::span(data.data() + at, std::min<size_t>(4096, data.size() - at))))
                return error;
        // The outer optional says whether the commit has answered, the inner one what it said: an
        // error text, or nothing for success. A single optional couldn't tell success from no
        // answer yet.
        std::optional<std::optional<std::string>> result;
        file->commit(
            m_public_key, signature,
            [&](const std::string& comment) {
                if (comment_seen)
                    *comment_seen = comment;
                return refusal;
            },
            [&](std::optional<std::string> error) { result = std::move(error); });
        file.reset();
        // The answer may come through the event loop, so events are processed while waiting, for
        // at most 20 seconds.
        const QDeadlineTimer deadline(20000);
        while (!result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(result) << "the commit never answered";
        // A commit that never answered is returned as an error text, so callers can't take the
        // timeout for success.
        return result.value_or("no answer");
    }

    QTemporaryDir m_dir;
    std::string m_public_key;
};

// 17 bytes of script plus 307200 fill bytes; a different `fill` gives a different program of the
// same size.
std::string program_bytes(char fill)
{
    std::string data = "#!/bin/sh\nexit 0\n";
    data.append(300 * 1024, fill); // several pieces, binary-sized
    return data;
}

// An inherited APPIMAGE names another program: the update goes to the running executable,
// and the foreign file stays exactly as it was.
TEST_F(Installing, ReplacesOnlyTheProgramItRunsAs)
{
    // Paths are relative to the fixture's folder, and an empty one stands for an unset variable.
    // `replaced` is the one file that must hold the update afterwards.
    struct Row {
        const char* name;
        QString executable, appimage, appdir;
        QString replaced;
    };
    // The second and third rows differ in where the executable lies: inside `mount`, the named
    // image is its own and gets replaced; outside `browser-mount`, the image belongs to something
    // else and the executable is replaced.
    const Row rows[] = {
        {"APPIMAGE unset", "apps/quillmere-desktop", "", "", "apps/quillmere-desktop"},
        {"the running image", "mount/usr/bin/quillmere-desktop", "apps/Quillmere.AppImage", "mount",
            "apps/Quillmere.AppImage"},
        {"a foreign writable file", "apps/quillmere-desktop", "apps/Browser.AppImage", "browser-mount",
            "apps/quillmere-desktop"},
    };
    const auto update = program_bytes('N');
    const auto signature = sign(update, "quillmere 9.9.9 linux-x86_64");
    for (const auto& row : rows) {
        QDir(path("apps")).removeRecursively();
        // The old content includes the file's own path, so the check after the install also
        // notices one file copied over another.
        for (const auto& file : {row.executable, row.appimage})
            if (!file.isEmpty())
                write(path(file), "OLD " + file.toStdString());
        QDir().mkpath(path(row.appdir.isEmpty() ? "mount" : row.appdir));
        const auto chosen = choose_program_file(path(row.executable).toStdString(),
            row.appimage.isEmpty() ? "" : path(row.appimage).toStdString(),
            row.appdir.isEmpty() ? "" : path(row.appdir).toStdString());
        auto installer = make_installer(chosen, {});
        EXPECT_EQ(installer->program_file(), path(row.replaced).toStdString()) << row.name;
        EXPECT_EQ(installer->unavailable_reason(), std::nullopt) << row.name;
        EXPECT_EQ(install(*installer, update, signature), std::nullopt) << row.name;
        // Both files are checked, not just the replaced one: in the second row the executable
        // inside the mount must keep its old text while the image changes.
        for (const auto& file : {row.executable, row.appimage}) {
            if (file.isEmpty() || !QFile::exists(path(file)))
                continue;
            EXPECT_EQ(read(path(file)), file == row.replaced ? update : "OLD " + file.toStdString())
                << row.name << ": " << file.toStdString();
        }
        struct stat info { };
        ASSERT_EQ(::stat(path(row.replaced).toLocal8Bit().constData(), &info), 0);
        // `write` creates files without execute permission, so these bits can only come from the
        // install.
        EXPECT_EQ(info.st_mode & 0777, 0755u) << row.name;
        EXPECT_FALSE(names_in(path("apps")).join(' ').contains(".quillmere-update-")) << row.name;
    }
}

TEST_F(Installing, NothingButAVerifiedRightlyNamedDownloadTakesThePlace)
{
    const auto program = path("apps/quillmere-desktop");
    const auto update = program_bytes('N');
    const auto good = sign(update, "quillmere 9.9.9 linux-x86_64");
    struct Row {
        const char* name;
        std::string data;
        std::string signature;
        std::optional<std::string> refusal; // the shell's verdict on the comment
        const char* error;
    };
    // Flips the lowest bit of byte 153608, turning an 'N' into an 'O'. The length stays the same,
    // so only the check of the content can notice.
    auto tampered = update;
    tampered[tampered.size() / 2] ^= 1;
    // `error` is compared as a prefix; the last row gives just the common beginning and leaves the
    // detail open.
    const Row rows[] = {
        {"a flipped byte", tampered, good, std::nullopt, "signature check failed: signature does not match the data"},
        {"one byte more", update + "x", good, std::nullopt,
            "signature check failed: signature does not match the data"},
        {"refused by its comment", update, good, std::string("the signature is for windows-x86_64, not linux-x86_64"),
            "the signature is for windows-x86_64, not linux-x86_64"},
        {"legacy signature", update, sign(update, "quillmere 9.9.9 linux-x86_64", {"-l"}), std::nullopt,
            "signature check failed: signature is of the legacy form"},
        {"not a signature", update, "untrusted comment: x\n", std::nullopt, "signature check failed: "},
    };
    for (const auto& row : rows) {
        write(program, "OLD PROGRAM");
        auto installer = make_installer(program.toStdString(), {});
        const auto error = install(*installer, row.data, row.signature, row.refusal);
        ASSERT_TRUE(error) << row.name << ": installed";
        EXPECT_TRUE(error->starts_with(row.error)) << row.name << ": " << *error;
        EXPECT_EQ(read(program), "OLD PROGRAM") << row.name;
        EXPECT_EQ(names_in(path("apps")), QStringList{"quillmere-desktop"}) << row.name << ": the download is gone";
    }
    // The same program and signature without a refusal must go through, which shows that the rows
    // above failed for their own reasons and not because of the setup.
    std::string comment;
    auto installer = make_installer(program.toStdString(), {});
    EXPECT_EQ(install(*installer, update, good, std::nullopt, &comment), std::nullopt);
    EXPECT_EQ(comment, "quillmere 9.9.9 linux-x86_64") << "the shell judges the signed comment";
    EXPECT_EQ(read(program), update);
}

TEST_F(Installing, AnUnfinishedDownloadLeavesNothingAndLeftoversGoAtTheNextStart)
{
    const auto program = path("apps/quillmere-desktop");
    write(program, "OLD PROGRAM");
    auto installer = make_installer(program.toStdString(), {});
    {
        // `staged` and `file` both own the update, so it is let go when the block ends and not
        // before.
        auto staged = installer->stage();
        auto file = std::get<std::shared_ptr<StagedUpdate>>(staged);
        const std::string_view partial = "partial";
        EXPECT_EQ(file->write(std::span(partial.data(), partial.size())), std::nullopt);
        // The program and the staged download: the partial file lies in the program's own folder.
        EXPECT_EQ(names_in(path("apps")).size(), 2);
    } // the download failed and let go of it
    EXPECT_EQ(names_in(path("apps")), QStringList{"quillmere-desktop"});

    // A killed install could not clean up after itself.
    write(path("apps/.quillmere-update-Ab12Cd"), "half a program");
    // An unrelated neighbour, to show that the clean-up goes by the leftover's name and doesn't
    // empty the folder.
    write(path("apps/notes.txt"), "keep");
    installer->remove_leftovers();
    EXPECT_EQ(names_in(path("apps")), (QStringList{"notes.txt", "quillmere-desktop"}));
    EXPECT_EQ(read(program), "OLD PROGRAM");
}

TEST_F(Installing, AProgramThatCannotBeWrittenIsNotUpdated)
{
    // The folder `nowhere` is never created, so there is no place to write the program to.
    auto missing = make_installer(path("nowhere/quillmere-desktop").toStdString(), {});
    ASSERT_TRUE(missing->unavailable_reason());
    EXPECT_NE(missing->unavailable_reason()->find("is not writable by this user"), std::string::npos);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere: the package-managed case needs an ordinary user";
    // The file itself stays writable by its owner; it is the folder, set to 0555, that denies
    // creating or renaming entries in it.
    write(path("system/quillmere-desktop"), "PACKAGED");
    ::chmod(path("system/quillmere-desktop").toLocal8Bit().constData(), 0755);
    ::chmod(path("system").toLocal8Bit().constData(), 0555);
    auto packaged = make_installer(path("system/quillmere-desktop").toStdString(), {});
    // An EXPECT lets the test go on after a failure, so the folder gets its write permission back
    // and the temporary folder can be removed.
    EXPECT_TRUE(packaged->unavailable_reason());
    ::chmod(path("system").toLocal8Bit().constData(), 0755);
}

} // namespace
} // namespace quillmere::platform
