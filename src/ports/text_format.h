#pragma once
// "{}" templates: the one formatter of log records and of the shell's own texts.

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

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
template <class... Args> [[nodiscard]] std::string format(std::string_view templ, const Args&... args)
{
    std::ostringstream out;
    detail::format_into(out, templ, args...);
    return out.str();
}

} // namespace quillmere
