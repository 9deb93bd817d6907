#pragma once
// Small text helpers shared by every module: "{}" templates and JSON string literals.

#include "ports/text_format.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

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
