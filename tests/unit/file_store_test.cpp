/*
 * Tests the JSON helpers and the FileStore on top of them with real files in temporary folders.
 * Reading is lenient: content that is missing, broken or no object counts as an empty object, and
 * a field of the wrong type or range as absent. Writing replaces the whole file, so a store that
 * met a corrupt file can save a good one over it.
 */
#include "fake_app.h"
#include "shared/file_store.h"
#include "shared/json_file.h"

#include <QDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillmere::platform {
namespace {

using nlohmann::json;

// Reads the raw text, so what was saved is checked without the lenient reader, which would hide a
// broken file. A missing file gives "", on which json::parse throws.
std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(JsonFile, CorruptOrForeignContentReadsAsEmpty)
{
    testing::TempDir dir;
    const auto path = dir.path() + "/settings.json";
    for (const char* text : {"", "{\"zoom\":", "[1,2]", "42", "null", "\"text\""}) {
        // Opening the stream truncates the file, so each text stands alone.
        std::ofstream(path) << text;
        EXPECT_EQ(read_json_object(path), json::object()) << text;
    }
    EXPECT_EQ(read_json_object(dir.path() + "/missing.json"), json::object());
}

// No value is converted: 1 is no flag, "1200" no number, and 1200.5 is not rounded. 2^63 fits only
// an unsigned 64-bit integer and would turn negative in a signed one, so it has to be refused
// before any cast.
TEST(JsonFile, TypedFieldsReadOnlyWhatFits)
{
    struct Case {
        const char* name;
        const char* stored; // the object's "v", or a whole non-object document
        std::optional<bool> flag;
        std::optional<std::int64_t> size; // read within [1, 32767]
    };
    const Case cases[] = {
        {"true", R"({"v":true})", true, std::nullopt},
        {"false", R"({"v":false})", false, std::nullopt},
        {"null", R"({"v":null})", std::nullopt, std::nullopt},
        {"string", R"({"v":"1200"})", std::nullopt, std::nullopt},
        {"number as flag", R"({"v":1})", std::nullopt, 1},
        {"in range", R"({"v":1280})", std::nullopt, 1280},
        {"upper bound", R"({"v":32767})", std::nullopt, 32767},
        {"zero", R"({"v":0})", std::nullopt, std::nullopt},
        {"negative", R"({"v":-5})", std::nullopt, std::nullopt},
        {"2^40", R"({"v":1099511627776})", std::nullopt, std::nullopt},
        {"2^63 unsigned", R"({"v":9223372036854775808})", std::nullopt, std::nullopt},
        {"2^64 and more", R"({"v":18446744073709551616})", std::nullopt, std::nullopt},
        {"fraction", R"({"v":1200.5})", std::nullopt, std::nullopt},
        {"array", R"({"v":[1200]})", std::nullopt, std::nullopt},
        {"object", R"({"v":{"w":1}})", std::nullopt, std::nullopt},
        {"missing", R"({})", std::nullopt, std::nullopt},
        {"array document", R"([true])", std::nullopt, std::nullopt},
        {"null document", R"(null)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = json::parse(c.stored);
        EXPECT_EQ(bool_field(value, "v"), c.flag) << c.name;
        EXPECT_EQ(integer_field(value, "v", 1, 32767), c.size) << c.name;
    }
    // Both bounds are inclusive, and a negative range works too.
    EXPECT_EQ(integer_field(json::parse(R"({"v":-32768})"), "v", -32768, 32767), -32768);
}

TEST(JsonFile, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries)
{
    testing::TempDir dir;
    const auto path = dir.path() + "/nested/folder/state.json";
    // The result is an optional error, so false means success. The first call also has to create
    // both missing parent folders.
    ASSERT_FALSE(write_json_atomic(path, json{{"a", 1}}));
    ASSERT_FALSE(write_json_atomic(path, json{{"b", 2}}));
    EXPECT_EQ(read_json_object(path), json({{"b", 2}}));
    // Hidden files are counted too, so a leftover temporary with a leading dot would be found.
    EXPECT_EQ(
        QDir(QString::fromStdString(dir.path() + "/nested/folder")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A folder in the way cannot be replaced: an error, and nothing torn.
    const auto blocked = dir.path() + "/blocked.json";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(blocked)));
    EXPECT_TRUE(write_json_atomic(blocked, json::object()).has_value());
}

TEST(FileStore, KeepsOtherKeysAndRecoversFromCorruption)
{
    testing::TempDir dir;
    const auto path = dir.path() + "/settings.json";
    std::ofstream(path) << "{\"closeHint\":true,\"other\":[1]}";
    {
        FileStore store(path);
        EXPECT_EQ(store.get("closeHint"), json(true));
        EXPECT_FALSE(store.get("zoom"));
        store.set("zoom", 1.1);
        ASSERT_FALSE(store.save());
    }
    EXPECT_EQ(json::parse(read(path)), json::parse(R"({"closeHint":true,"other":[1],"zoom":1.1})"));

    // The store now starts from nothing, so the save holds the new key alone and "other" is lost
    // with the garbage.
    std::ofstream(path) << "garbage{";
    FileStore store(path);
    EXPECT_FALSE(store.get("closeHint"));
    store.set("closeHint", true);
    ASSERT_FALSE(store.save());
    EXPECT_EQ(json::parse(read(path)), json::parse(R"({"closeHint":true})"));
}

} // namespace
} // namespace quillmere::platform
