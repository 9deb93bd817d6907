/*
 * Writes window placements to a JSON file in a temporary directory and reads them back by window
 * name. Round trips show that writing one window keeps the others, and hand-written entries show
 * what is left of a damaged one. A read without a file or entry gives nothing, whereas a write
 * gives nothing on success and a reason on failure.
 */
#include "fake_app.h"
#include "shared/window_placement.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::platform {
namespace {

class WindowPlacementFile : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(path) << text; }
    // Must stay above `path`, which is built from it: members are initialised in the order they
    // are declared.
    quillmere::testing::TempDir dir;
    std::string path = dir.path() + "/.window-state.json";
};

TEST_F(WindowPlacementFile, RoundTripsEachWindowBesideTheOthers)
{
    const WindowPlacement main{1280, 820, -40, 30, true, false};
    const WindowPlacement other{300, 200, 5, 6, false, true};
    EXPECT_FALSE(read_window_placement(path, "main")) << "no file";
    ASSERT_FALSE(write_window_placement(path, "main", main));
    ASSERT_FALSE(write_window_placement(path, "print", other));
    EXPECT_EQ(read_window_placement(path, "main"), main);
    EXPECT_EQ(read_window_placement(path, "print"), other);
    EXPECT_FALSE(read_window_placement(path, "settings")) << "no entry";
}

TEST_F(WindowPlacementFile, DamagedFieldsReadAsNotStored)
{
    struct Case {
        const char* name;
        const char* entry;
        WindowPlacement placement;
    };
    // Placements list width and height before x and y, so the first row reads {3, 4, 1, 2}. A bad
    // value takes its partner with it: x 40000 is above 32767 and drops y too.
    const Case cases[] = {
        {"whole", R"({"x":1,"y":2,"width":3,"height":4,"maximized":true,"fullscreen":true})", {3, 4, 1, 2, true, true}},
        {"a size needs both", R"({"width":800,"x":1,"y":2})", {std::nullopt, std::nullopt, 1, 2, false, false}},
        {"a position needs both", R"({"x":1,"width":3,"height":4})", {3, 4, std::nullopt, std::nullopt, false, false}},
        {"beyond 16 bits", R"({"x":40000,"y":2,"width":3,"height":70000})", {}},
        {"no width of 0", R"({"width":0,"height":4,"x":-32768,"y":32767})",
            {std::nullopt, std::nullopt, -32768, 32767, false, false}},
        {"other types", R"({"x":"1","y":2,"width":3.5,"height":4,"maximized":"yes","fullscreen":1})", {}},
        {"not an object", R"(7)", {}},
    };
    for (const auto& c : cases) {
        write(std::string(R"({"main":)") + c.entry + "}");
        EXPECT_EQ(read_window_placement(path, "main"), c.placement) << c.name;
    }
    write("{ not json");
    EXPECT_FALSE(read_window_placement(path, "main"));
    ASSERT_FALSE(write_window_placement(path, "main", {1, 2, 3, 4, false, false})) << "a damaged file is replaced";
    EXPECT_EQ(read_window_placement(path, "main"), (WindowPlacement{1, 2, 3, 4, false, false}));
}

TEST_F(WindowPlacementFile, AnUnwritableFileSaysWhy)
{
    // A regular file where a directory is needed makes the write fail whatever the user's
    // permissions are.
    const auto blocked = dir.path() + "/file";
    std::ofstream(blocked) << "x";
    EXPECT_TRUE(write_window_placement(blocked + "/.window-state.json", "main", {}));
}

} // namespace
} // namespace quillmere::platform
