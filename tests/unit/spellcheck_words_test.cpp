// The engine's list of the user's words as the adapter writes it: the engine checks the
// checksum line and drops the whole list when it does not match.

#include "qt/engine_spellcheck.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

// The marker makes a missing file look different from an empty one in a failed comparison.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(SpellcheckWords, AddedToTheEnginesListWithItsChecksum)
{
    struct Case {
        const char* name;
        QByteArray before; // empty: no file yet
        std::string word;
        QByteArray after;
    };
    // Words are sorted by byte value, which puts "Quillmere" before "abc". The second and third
    // rows end in the same file: the old checksum line, blank lines and spaces around words are
    // not taken over as words.
    const Case cases[] = {
        {"first word", {}, "abc", "abc\nchecksum_v1 = 0bee89b07a248e27c83fc3d5951213c1"},
        {"into the engine's own list, sorted", "abc\nzebra\nchecksum_v1 = f5ecc8bcf4b6a8b91182d8420d367c2b",
            "Quillmere", "Quillmere\nabc\nzebra\nchecksum_v1 = 3504912d4fbaf27e4fae6a14bc563de1"},
        {"a list without checksum, blank lines", "zebra\n\n abc \n", "Quillmere",
            "Quillmere\nabc\nzebra\nchecksum_v1 = 3504912d4fbaf27e4fae6a14bc563de1"},
        {"a word already there", "abc\n", "abc", "abc\nchecksum_v1 = 0bee89b07a248e27c83fc3d5951213c1"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const auto path = dir.path() + QStringLiteral("/Custom Dictionary.txt");
        // The inner scope closes the file, and so flushes it, before add_to_word_list reads it.
        if (!c.before.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before);
        }
        // The result is an error, so false means the word was written.
        EXPECT_FALSE(add_to_word_list(dir.path(), c.word)) << c.name;
        EXPECT_EQ(read(path), c.after) << c.name;
    }
}

TEST(SpellcheckWords, WordsTheEngineWouldNotKeepAreRefused)
{
    QTemporaryDir dir;
    // Empty words, words with a space or tab inside and words of 100 characters are refused before
    // any file is created. 99 characters still pass, and so do letters outside ASCII.
    for (const auto& word : std::vector<std::string>{"", "two words", "tab\there", std::string(100, 'a')})
        EXPECT_TRUE(add_to_word_list(dir.path(), word)) << word;
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/Custom Dictionary.txt")));
    EXPECT_FALSE(add_to_word_list(dir.path(), std::string(99, 'a')));
    EXPECT_FALSE(add_to_word_list(dir.path(), "Straße"));
}

} // namespace
} // namespace quillmere::platform
