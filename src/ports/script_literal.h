#pragma once
// JSON values written into the source of the scripts the shell runs in pages.

#include <nlohmann/json.hpp>

#include <string>

namespace quillmere {

// `value` as a JavaScript literal. Invalid UTF-8 is replaced rather than thrown on, and U+2028/9
// are escaped: raw, they end a string literal in engines older than ES2019.
[[nodiscard]] inline std::string script_literal(const nlohmann::json& value)
{
    const auto out = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

} // namespace quillmere
