#include "shared/startup_message.h"

#include <charconv>

namespace quillmere {

std::optional<std::uint32_t> startup_id_time(std::string_view id)
{
    constexpr std::string_view kMarker = "_TIME";
    const auto at = id.rfind(kMarker);
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto digits = id.substr(at + kMarker.size());
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    // X's CurrentTime (0) would say nothing about when the user asked.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || time == 0)
        return std::nullopt;
    return time;
}

bool launch_time_usable(std::uint32_t launch, std::uint32_t server_now)
{
    // X's clock is 32 bits of milliseconds and wraps: "not later" is less than half a turn back.
    return launch != 0 && server_now != 0 && static_cast<std::uint32_t>(server_now - launch) < 0x80000000u;
}

std::string startup_remove_message(std::string_view id)
{
    // Values with a space, a quote or a backslash are quoted, the last two escaped.
    if (id.find_first_of(" \"\\") == std::string_view::npos)
        return "remove: ID=" + std::string(id);
    std::string quoted = "\"";
    for (const char c : id) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return "remove: ID=" + quoted + '"';
}

} // namespace quillmere
