/*
 * Builds a self-invoking script that compares the page's origin with each allowed one and
 * dispatches the event only on a match.
 */
#include "shared/page_event.h"

#include "ports/script_literal.h"
#include "ports/text_format.h"

namespace quillmere::platform {

std::string page_event_script(
    std::string_view event, const nlohmann::json& detail, const std::vector<std::string>& origins)
{
    // Compared one by one: a page could have replaced Array.prototype.indexOf, never location.
    std::string test;
    for (const auto& origin : origins)
        test += (test.empty() ? "" : " || ") + format("o === {}", script_literal(origin));
    // With no origins the script still parses and fires nothing; an empty condition would be a
    // syntax error.
    if (test.empty())
        test = "false";
    return format("(function(o, n, d){ if ({}) window.dispatchEvent(new CustomEvent(n, { detail: d })); })"
                  "(window.location.origin, {}, {});",
        test, script_literal(std::string(event)), script_literal(detail));
}

} // namespace quillmere::platform
