/*
 * Two stateless checks on windows: one returns the first reason to refuse a window's options, the
 * other looks its label up in a list.
 */
#include "shared/window_rules.h"

#include "ports/shell_urls.h"

#include <algorithm>

namespace quillmere::platform {

std::optional<std::string> window_options_error(const WindowOptions& options, bool label_taken)
{
    if (label_taken)
        return "a window labelled " + options.label + " already exists";
    // Without html the address is not examined here.
    if (options.html && !is_window_document(options.url))
        return "a document from memory needs an address of its own, not " + options.url.toString().toStdString();
    return std::nullopt;
}

bool is_calling_window(const std::vector<std::string>& calling_windows, const std::string& label)
{
    // An exact, case-sensitive match; an empty list matches no window.
    return std::find(calling_windows.begin(), calling_windows.end(), label) != calling_windows.end();
}

} // namespace quillmere::platform
