// The autostart entry's text: the Exec argument as the desktop entry format quotes it, and
// whether an entry the desktop may have edited still starts the shell.

#include "shared/desktop_entry.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

TEST(DesktopEntry, ExecArgumentQuotesThenEscapesTheString)
{
    // Each row: the program's path, then the Exec text (a raw literal: what the file holds).
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/quillmere-desktop", R"("/usr/bin/quillmere-desktop")"},
        {"/home/a b/Apps/Quillmere.AppImage", R"("/home/a b/Apps/Quillmere.AppImage")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/$HOME/q", R"("/opt/\\$HOME/q")"},
        {"/opt/say \"hi\"/q", R"("/opt/say \\"hi\\"/q")"},
        {"/opt/`id`/q", R"("/opt/\\`id\\`/q")"},
        {"/opt/100%/q%f", R"("/opt/100%%/q%%f")"},
        {"/opt/it's ~/q;&|<>*?#()", R"x("/opt/it's ~/q;&|<>*?#()")x"},
        {"/opt/two\nlines\r/q", R"("/opt/two\nlines\r/q")"},
        {"/opt/M\u00e4rz/\u65e5\u672c", "\"/opt/M\u00e4rz/\u65e5\u672c\""},
        {"", R"("")"},
    };
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(exec_argument(QString::fromUtf8(path)).toStdString(), exec) << path;
}

TEST(DesktopEntry, AutostartSwitchedOffByTheDesktop)
{
    const auto entry = [](const char* extra) {
        return QByteArray("[Desktop Entry]\nType=Application\nName=Quillmere\nExec=\"/usr/bin/q\" --hidden\n") + extra;
    };
    const std::pair<QByteArray, bool> cases[] = {
        {entry(""), true},
        {entry("X-GNOME-Autostart-enabled=true\n"), true},
        {entry("Hidden=true\n"), false},
        {entry("X-GNOME-Autostart-enabled=false\n"), false},
        {entry("X-GNOME-Autostart-enabled = false\r\n"), false},
        {entry("Hidden=false\nX-GNOME-Autostart-enabled=true\n"), true},
        {entry("Hidden=true\nX-GNOME-Autostart-enabled=true\n"), false},
        {entry("#Hidden=true\nX-GNOME-Autostart-enabled=falsely\n"), true},
        {entry("X-GNOME-Autostart-enabled-later=false\n"), true},
        // Another group's keys say nothing about the entry itself.
        {entry("\n[Desktop Action quit]\nHidden=true\nX-GNOME-Autostart-enabled=false\n"), true},
    };
    for (const auto& [text, enabled] : cases)
        EXPECT_EQ(autostart_entry_enabled(text), enabled) << text.toStdString();
}

} // namespace
} // namespace quillmere::platform
