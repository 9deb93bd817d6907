#include "fake_app.h"
#include "platform/file_store.h"
#include "platform/json_file.h"

#include <QDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillmere::platform {
namespace {

using nlohmann::json;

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
        std::ofstream(path) << text;
        EXPECT_EQ(read_json_object(path), json::object()) << text;
    }
    EXPECT_EQ(read_json_object(dir.path() + "/missing.json"), json::object());
}

TEST(JsonFile, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries)
{
    testing::TempDir dir;
    const auto path = dir.path() + "/nested/folder/state.json";
    ASSERT_FALSE(write_json_atomic(path, json{{"a", 1}}));
    ASSERT_FALSE(write_json_atomic(path, json{{"b", 2}}));
    EXPECT_EQ(read_json_object(path), json({{"b", 2}}));
    EXPECT_EQ(QDir(QString::fromStdString(dir.path() + "/nested/folder")).entryList(QDir::Files | QDir::Hidden).size(), 1);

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

    std::ofstream(path) << "garbage{";
    FileStore store(path);
    EXPECT_FALSE(store.get("closeHint"));
    store.set("closeHint", true);
    ASSERT_FALSE(store.save());
    EXPECT_EQ(json::parse(read(path)), json::parse(R"({"closeHint":true})"));
}

} // namespace
} // namespace quillmere::platform
