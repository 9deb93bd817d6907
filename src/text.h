#pragma once
// Small text helpers shared by every module: "{}" templates and JSON string literals.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

namespace detail {
inline void format_into(std::ostringstream& out, std::string_view templ)
{
    out << templ;
}

template <class First, class... Rest>
void format_into(std::ostringstream& out, std::string_view templ, const First& first, const Rest&... rest)
{
    const auto at = templ.find("{}");
    if (at == std::string_view::npos) {
        out << templ;
        return;
    }
    out << templ.substr(0, at);
    if constexpr (std::is_same_v<First, bool>)
        out << (first ? "true" : "false");
    else
        out << first;
    format_into(out, templ.substr(at + 2), rest...);
}
} // namespace detail

// Fills each "{}" of `templ` in order; surplus placeholders stay as written.
template <class... Args>
[[nodiscard]] std::string format(std::string_view templ, const Args&... args)
{
    std::ostringstream out;
    detail::format_into(out, templ, args...);
    return out.str();
}

// The text as a double-quoted JSON string literal, safe to paste into script source.
[[nodiscard]] std::string json_string(std::string_view text);

// `text` without any trailing "/".
[[nodiscard]] std::string strip_trailing_slashes(std::string_view text);

[[nodiscard]] bool starts_with(std::string_view text, std::string_view prefix);

// The pieces of `text` between each `separator`, empty ones included ("a..b" → a, "", b).
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char separator);

// `text` (UTF-8) without the white space at either end: every character with Unicode's
// White_Space property, so a no-break or ideographic space goes as a plain one does.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The language of the shell's own texts for a user with these UI languages ("de-DE",
// "en_GB", …, most preferred first): "de" when the first is German, else "en".
[[nodiscard]] std::string_view ui_language(const std::vector<std::string>& ui_languages);

} // namespace quillmere
