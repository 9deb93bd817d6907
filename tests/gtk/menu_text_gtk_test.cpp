// The shell's menu texts turned into GTK's: mnemonics and accelerator strings.
#include "gtk/menu_text_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace quillmere::platform {
namespace {

TEST(GtkMenuText, MnemonicLabels)
{
    // A single ampersand marks the mnemonic and a double one stands for itself, read from left to
    // right: in `&&&Go` the first two give a plain `&` and the third marks the G. One at the very
    // end has no letter to mark and is dropped. GTK marks with an underscore, so one in the text
    // has to be doubled.
    const struct {
        const char* label;
        const char* expected;
    } cases[] = {
        {"&File", "_File"},
        {"Cu&t", "Cu_t"},
        {"Select &All", "Select _All"},
        {"Fish && Chips", "Fish & Chips"},
        {"&&&Go", "&_Go"},
        {"snake_case", "snake__case"},
        {"Reload", "Reload"},
        {"Trailing&", "Trailing"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gtk_mnemonic_label(c.label), c.expected) << c.label;
    // A literal label has no mnemonic: the ampersand stays as it is, and the underscore is still
    // doubled so that GTK does not take it for a mark.
    EXPECT_EQ(gtk_literal_label("Not_Now & Later"), "Not__Now & Later");
}

TEST(GtkMenuText, AcceleratorsAsGtkParsesThem)
{
    // Each row holds the string and what GTK must read from it. In `Ctrl++` the first plus
    // separates and the second is the key, which GTK knows by the name `plus`. Letters come out in
    // lower case, with Shift given only as a modifier, and modifiers keep the order they were
    // written in.
    const struct {
        const char* shortcut;
        const char* expected;
        guint key;
        GdkModifierType modifiers;
    } cases[] = {
        {"Ctrl+Shift+I", "<Control><Shift>i", GDK_KEY_i, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"Ctrl+=", "<Control>equal", GDK_KEY_equal, GDK_CONTROL_MASK},
        {"Ctrl+-", "<Control>minus", GDK_KEY_minus, GDK_CONTROL_MASK},
        {"Ctrl++", "<Control>plus", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"Ctrl+,", "<Control>comma", GDK_KEY_comma, GDK_CONTROL_MASK},
        {"CmdOrCtrl+Q", "<Control>q", GDK_KEY_q, GDK_CONTROL_MASK},
        {"Ctrl+0", "<Control>0", GDK_KEY_0, GDK_CONTROL_MASK},
        {"Ctrl+Shift+H", "<Control><Shift>h", GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"shift+ctrl+h", "<Shift><Control>h", GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"F5", "F5", GDK_KEY_F5, GdkModifierType(0)},
        {"Alt+F12", "<Alt>F12", GDK_KEY_F12, GDK_MOD1_MASK},
        {"Ctrl+Esc", "<Control>Escape", GDK_KEY_Escape, GDK_CONTROL_MASK},
        {"Ctrl+PgDown", "<Control>Page_Down", GDK_KEY_Page_Down, GDK_CONTROL_MASK},
    };
    for (const auto& c : cases) {
        const auto accelerator = gtk_accelerator(c.shortcut);
        EXPECT_EQ(accelerator, c.expected) << c.shortcut;
        guint key = 0;
        GdkModifierType modifiers{};
        // GTK sets both results to zero when it cannot parse a string, so a name it does not know
        // shows up as a wrong key.
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        EXPECT_EQ(key, c.key) << c.shortcut;
        EXPECT_EQ(modifiers, c.modifiers) << c.shortcut;
    }
}

TEST(GtkMenuText, ShortcutsWithoutAKeyGiveNothing)
{
    // In turn: nothing at all, a modifier with no key, an unknown modifier, a function key that
    // does not exist, a letter outside ASCII, and modifiers only. The whole shortcut is given up
    // in each case, not cut down to the part that was understood.
    for (const char* shortcut : {"", "Ctrl+", "Hyper+K", "Ctrl+F99", "Ctrl+\u00e9", "Ctrl+Shift"})
        EXPECT_EQ(gtk_accelerator(shortcut), "") << shortcut;
}

TEST(GtkMenuText, StandardEntriesHaveTheDesktopsKeys)
{
    // Sent through the same conversion as above, so the standard shortcuts are also shown to be in
    // a form it accepts.
    EXPECT_EQ(gtk_accelerator(standard_shortcut(StandardAction::Undo)), "<Control>z");
    EXPECT_EQ(gtk_accelerator(standard_shortcut(StandardAction::Redo)), "<Control><Shift>z");
    EXPECT_EQ(gtk_accelerator(standard_shortcut(StandardAction::SelectAll)), "<Control>a");
    // An empty shortcut means the entry has no key, and `gtk_accelerator` turns it into an empty
    // accelerator.
    EXPECT_EQ(standard_shortcut(StandardAction::Minimize), "");
}

} // namespace
} // namespace quillmere::platform
