#include "shared/notification_markup.h"

namespace quillmere {
namespace {

// Bytes of a control character at `at` that a notification must not carry (0 for none): the
// C0 controls but tab and line feed, DEL, and the C1 controls U+0080–U+009F (C2 80 – C2 9F
// in UTF-8; C2 only ever leads a sequence, so it cannot be the tail of another character).
size_t blanked_control(std::string_view text, size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
        return 1;
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F
        && static_cast<unsigned char>(text[at + 1]) >= 0x80)
        return 2;
    return 0;
}

std::string escape(std::string_view text, bool quotes, bool markup)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (const auto control = blanked_control(text, at)) {
            out += ' ';
            at += control;
            continue;
        }
        const char c = text[at++];
        if (markup && c == '&')
            out += "&amp;";
        else if (markup && c == '<')
            out += "&lt;";
        else if (markup && c == '>')
            out += "&gt;";
        else if (quotes && c == '"')
            out += "&quot;";
        else if (quotes && c == '\'')
            out += "&apos;";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string escape_xml(std::string_view text)
{
    return escape(text, true, true);
}

std::string notification_text(std::string_view text, bool server_reads_markup)
{
    return escape(text, false, server_reads_markup);
}

} // namespace quillmere
