// The tray menu's entries as the GTK build keeps them, and their labels in the "_" form of
// GTK and dbusmenu.

#include "gtk/mnemonic_label.h"
#include "gtk/tray_menu_model.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

// Covers two pieces that need neither bus nor widgets: mnemonic_label(), which turns the shell's
// "&" labels into "_" labels, and TrayMenuModel, which holds the tray's entries. An entry has a
// string id, which the shell uses to change it, and a number, which a click brings back. The model
// tests build their lists with item(), read the numbers through entries() or by_id(), and hand
// them to click() and by_number(). Their steps build on each other, since marks, numbers and the
// revision carry over within a test.
TEST(MnemonicLabel, AmpersandsBecomeUnderscores)
{
    struct Case {
        const char* label;
        const char* expected;
    };
    const Case cases[] = {
        {"&File", "_File"},
        {"Ma&ximize", "Ma_ximize"},
        {"Fish && Chips", "Fish & Chips"},
        {"snake_case", "snake__case"},
        {"Settings\u2026", "Settings\u2026"},
        {"Trailing &", "Trailing &"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mnemonic_label(c.label), c.expected) << c.label;
}

// The id doubles as the label, so a separator made with "" has neither.
MenuItem item(MenuItemKind kind, std::string id, bool enabled = true, bool checked = false)
{
    MenuItem out;
    out.kind = kind;
    out.id = id;
    out.label = id;
    out.enabled = enabled;
    out.checked = checked;
    return out;
}

TEST(TrayMenuModel, ClicksHandOnTheIdOfWhatCanBeClicked)
{
    TrayMenuModel model({item(MenuItemKind::Entry, "open"), item(MenuItemKind::Entry, "count", false),
        item(MenuItemKind::Separator, ""), item(MenuItemKind::Check, "autostart")});
    const auto& entries = model.entries();
    EXPECT_EQ(model.click(entries[0].number), "open");
    EXPECT_EQ(model.click(entries[1].number), std::nullopt) << "disabled";
    EXPECT_EQ(model.click(entries[2].number), std::nullopt) << "separator";
    EXPECT_EQ(model.click(0), std::nullopt) << "the root";
    EXPECT_EQ(model.click(99), std::nullopt);
    EXPECT_EQ(model.click(entries[3].number), "autostart");
    EXPECT_TRUE(model.by_id("autostart")->item.checked) << "a check entry's mark turns with the click";
    // The click above already set the mark, so setting true changes nothing; setting false does,
    // and returns the one number that needs an update.
    EXPECT_EQ(model.set_checked("autostart", true), std::vector<std::int32_t>{}) << "no change, nothing to send";
    EXPECT_EQ(model.set_checked("autostart", false), std::vector<std::int32_t>{entries[3].number});
    EXPECT_EQ(model.by_id(""), nullptr) << "separators have no id to be found by";
}

TEST(TrayMenuModel, NumbersStayWithTheirEntries)
{
    TrayMenuModel model({item(MenuItemKind::Entry, "a"), item(MenuItemKind::Entry, "b")});
    const auto a = model.by_id("a")->number;
    const auto b = model.by_id("b")->number;
    const auto revision = model.revision();
    ASSERT_EQ(model.insert(0, item(MenuItemKind::Entry, "notice")), std::nullopt);
    EXPECT_GT(model.revision(), revision);
    EXPECT_EQ(model.entries()[0].item.id, "notice");
    EXPECT_EQ(model.by_id("a")->number, a);
    const auto notice = model.by_id("notice")->number;
    EXPECT_NE(notice, a);
    EXPECT_NE(notice, b);
    ASSERT_EQ(model.remove("notice"), std::nullopt);
    // After the removal two entries are left, so index 2 is the end of the list and the insert
    // appends.
    ASSERT_EQ(model.insert(2, item(MenuItemKind::Entry, "again")), std::nullopt);
    EXPECT_NE(model.by_id("again")->number, notice) << "a number is never given twice";
    // Three entries stand here, which puts index 4 past the append position.
    EXPECT_EQ(model.insert(4, item(MenuItemKind::Entry, "x")), "the tray menu has fewer entries than that");
    EXPECT_EQ(model.remove("x"), "the tray menu has no entry x");
    EXPECT_EQ(model.set_entry("x", "X", true), "the tray menu has no entry x");
    ASSERT_EQ(model.set_entry("b", "B", false), std::nullopt);
    EXPECT_EQ(model.by_number(b)->item.label, "B");
    EXPECT_FALSE(model.by_number(b)->item.enabled);
}

} // namespace
} // namespace quillmere::platform
