// The self-replacing installer on GLib's threads: the completion on the UI thread, and by then
// the program replaced or, refused, untouched with the download gone.

#include "gtk/installer_gtk.h"
#include "gtk_test_support.h"
#include "minisign_signer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <set>

namespace quillmere::platform {
namespace {

using testing::read_file;
using testing::run_until;

// A folder that cannot be opened gives an empty set, the same as an empty folder; the comparison
// below still fails then, because it expects one name. The set makes the result independent of the
// order `readdir` returns entries in.
std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const auto* entry = ::readdir(dir))
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Filled inside the completion, not after the wait, so cleanup that happened later could not pass
// for cleanup done in time.
struct Outcome {
    std::optional<std::string> error;
    GThread* thread = nullptr;
    // What the folder held when the completion ran.
    std::set<std::string> files;
};

TEST(GtkInstaller, CompletesOnTheUiThreadWithTheFolderSettled)
{
    const testing::TempFolder dir;
    const testing::MinisignSigner signer;
    const auto program = dir.file("quillmere-desktop");
    std::string update = "#!/bin/sh\nexit 0\n";
    // 17 bytes of script and 307200 of filler make 307217, so the update takes more than one
    // write.
    update.append(300 * 1024, 'N');
    auto tampered = update;
    // Flips the lowest bit of a filler byte, 'N' to 'O': the length stays the same and only the
    // content check can notice.
    tampered[tampered.size() / 2] ^= 1;
    // One signature over the untouched bytes serves the three rows; the flipped row therefore
    // carries a well-formed signature that does not fit its data.
    const auto signature = signer.sign(update, "quillmere 9.9.9 linux-x86_64");
    struct Row {
        const char* name;
        std::string data;
        std::optional<std::string> refusal; // the shell's verdict on the comment
        std::optional<std::string> error; // its start; nothing: installed
    };
    // The last row is correctly signed, so its error can only come from the comment callback,
    // whose text has to reach the completion.
    const Row rows[] = {
        {"verified", update, std::nullopt, std::nullopt},
        {"a flipped byte", tampered, std::nullopt, "signature check failed"},
        {"refused by its comment", update, "not for this system", "not for this system"},
    };
    for (const auto& row : rows) {
        // Written again for each row, since the verified row leaves the update in its place.
        testing::write_file(program, "OLD PROGRAM");
        auto installer = make_gtk_installer(program, {}, [] {});
        auto staged = installer->stage();
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<StagedUpdate>>(staged)) << row.name;
        auto file = std::get<std::shared_ptr<StagedUpdate>>(std::move(staged));
        // Steps of 64 KiB, as a download arrives in pieces: 307217 bytes go in as four full writes
        // and one of 45073. `std::min` keeps the last span inside the data.
        for (std::size_t at = 0; at < row.data.size(); at += 65536)
            ASSERT_EQ(file->write(std::span(row.data.data() + at, std::min<std::size_t>(65536, row.data.size() - at))),
                std::nullopt);
        std::optional<Outcome> outcome;
        std::string comment;
        // Both callbacks write to locals of this round by reference, so the round has to wait for
        // the completion before it ends.
        file->commit(
            signer.public_key(), signature,
            [&](const std::string& text) {
                comment = text;
                return row.refusal;
            },
            [&](std::optional<std::string> error) {
                outcome = Outcome{std::move(error), g_thread_self(), names_in(dir.path())};
            });
        // The caller lets go at once, as the updater does: the background work keeps it.
        file.reset();
        // No main loop has run since `commit`, so an outcome here would mean the completion was
        // called from within it. The caller would then get its answer before `commit` had even
        // returned.
        EXPECT_FALSE(outcome) << row.name << ": answered inside commit";
        ASSERT_TRUE(run_until([&] { return outcome.has_value(); })) << row.name << ": no completion";
        EXPECT_EQ(outcome->thread, g_thread_self()) << row.name;
        // Comparing the whole set also catches a staged file left under a name this test does not
        // know.
        EXPECT_EQ(outcome->files, std::set<std::string>{"quillmere-desktop"}) << row.name << ": the download is gone";
        if (row.error) {
            ASSERT_TRUE(outcome->error) << row.name << ": installed";
            EXPECT_TRUE(outcome->error->starts_with(*row.error)) << row.name << ": " << *outcome->error;
            EXPECT_EQ(read_file(program), "OLD PROGRAM") << row.name;
            // A refused row has nothing installed to look at; the checks below are for the
            // verified one.
            continue;
        }
        EXPECT_EQ(outcome->error, std::nullopt) << row.name;
        EXPECT_EQ(comment, "quillmere 9.9.9 linux-x86_64");
        EXPECT_EQ(read_file(program), update) << row.name;
        struct stat info { };
        // The mask drops the file type bits that `st_mode` also holds, leaving the permissions:
        // the new program must be executable for everyone and writable by its owner only.
        ASSERT_EQ(::stat(program.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << row.name;
    }
}

TEST(GtkInstaller, RestartEndsTheMainLoop)
{
    const testing::TempFolder dir;
    int quits = 0;
    auto installer = make_gtk_installer(dir.file("program"), {"--hidden"}, [&] { ++quits; });
    // The count is read with no main loop run in between, so the quit callback has to come from
    // within `restart`, and once.
    installer->restart();
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace quillmere::platform
