#include "text.h"

#include "ports/script_literal.h"

#include <cctype>

namespace quillmere {
namespace {

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", // U+0085, U+00A0, U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", // U+2000–U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", // U+2028, U+2029, U+202F, U+205F
    "\xE3\x80\x80", // U+3000
};

bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes of the white space character at the start (or end) of `text`; 0 for none. A wide
// space's lead byte never continues another character, so matching at the end is safe.
size_t space_at(std::string_view text, bool at_end)
{
    if (!text.empty() && is_ascii_space(at_end ? text.back() : text.front()))
        return 1;
    for (const auto space : kWideSpaces)
        if (text.size() >= space.size() && text.substr(at_end ? text.size() - space.size() : 0, space.size()) == space)
            return space.size();
    return 0;
}

} // namespace

std::string json_string(std::string_view text)
{
    return script_literal(nlohmann::json(std::string(text)));
}

std::string strip_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trim_white_space(std::string_view text)
{
    while (const auto n = space_at(text, false))
        text.remove_prefix(n);
    while (const auto n = space_at(text, true))
        text.remove_suffix(n);
    return text;
}

std::string_view ui_language(const std::vector<std::string>& ui_languages)
{
    if (ui_languages.empty() || ui_languages.front().size() < 2)
        return "en";
    const auto& first = ui_languages.front();
    const bool german = std::tolower(static_cast<unsigned char>(first[0])) == 'd'
        && std::tolower(static_cast<unsigned char>(first[1])) == 'e';
    return german ? "de" : "en";
}

} // namespace quillmere
