// Deep links: whatever a link says, the shell either ignores it or moves the dashboard to
// a route of the allowed form, never to another site or a script.

#include "fuzz_check.h"
#include "links.h"
#include "url.h"

#include <algorithm>
#include <array>

using namespace quillmere;

namespace {

bool is_route_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '/' || c == ':' || c == '_' || c == '~';
}

bool starts_with_known_screen(std::string_view route)
{
    static constexpr std::array<std::string_view, 7> kScreens{
        "inbox", "start", "chatbot", "support", "customers", "messenger", "questions"};
    if (route == "/" || route.starts_with("/?"))
        return true;
    return std::any_of(kScreens.begin(), kScreens.end(), [&](std::string_view screen) {
        const auto rest = route.substr(1);
        return rest.starts_with(screen)
            && (rest.size() == screen.size() || rest[screen.size()] == '/' || rest[screen.size()] == '?');
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto link = fuzz::as_text(data, size);
    const auto action = deep_link_route(link);
    (void)is_deep_link_argument(link);
    if (!action)
        return 0;
    const auto& route = action->route;
    if (action->open_only) {
        FUZZ_CHECK(route.empty(), "\"open\" with a route %s", route.c_str());
        return 0;
    }
    FUZZ_CHECK(is_route(route), "%s is not a route", route.c_str());
    FUZZ_CHECK(starts_with_known_screen(route), "%s is no screen of the dashboard", route.c_str());
    const auto path = std::string_view(route).substr(0, route.find('?'));
    FUZZ_CHECK(std::all_of(path.begin(), path.end(), is_route_char), "path of %s has other characters", route.c_str());
    // The query is percent-encoded: nothing that could end the route or the script's string.
    FUZZ_CHECK(std::all_of(route.begin(), route.end(), [](char c) { return c > ' ' && c < 0x7f; }),
        "%s has white space or control characters", route.c_str());
    // The navigation scripts carry the route as one JSON string.
    const auto script = waiting_navigation_script(route);
    FUZZ_CHECK(script.find('\n') == std::string::npos, "a line break in the script");
    return 0;
}
