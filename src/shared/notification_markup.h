#pragma once
// Notification texts as the desktop's notification service reads them.

#include <string>
#include <string_view>

namespace quillmere {

// Text for an XML attribute or element: the five entities, tab and line feed kept,
// other control characters (U+0000–U+001F, U+007F–U+009F) as a space.
[[nodiscard]] std::string escape_xml(std::string_view text);
// Text shown literally by a desktop notification server: control characters as in
// escape_xml, and "&", "<", ">" escaped where the server reads markup.
[[nodiscard]] std::string notification_text(std::string_view text, bool server_reads_markup);

} // namespace quillmere
