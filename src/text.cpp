#include "text.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace quillmere {

std::string json_string(std::string_view text)
{
    // Replacement keeps invalid UTF-8 from throwing; U+2028/9 are escaped too, so the
    // literal stays valid in every JavaScript engine, not only ES2019+ ones.
    auto out = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string safe;
    safe.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
            safe += "\\u2028";
            i += 2;
        } else if (out.compare(i, 3, "\xE2\x80\xA9") == 0) {
            safe += "\\u2029";
            i += 2;
        } else {
            safe += out[i];
        }
    }
    return safe;
}

std::string strip_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view ui_language(const std::vector<std::string>& ui_languages)
{
    if (ui_languages.empty() || ui_languages.front().size() < 2)
        return "en";
    const auto& first = ui_languages.front();
    const bool german = std::tolower(static_cast<unsigned char>(first[0])) == 'd' &&
                        std::tolower(static_cast<unsigned char>(first[1])) == 'e';
    return german ? "de" : "en";
}

} // namespace quillmere
