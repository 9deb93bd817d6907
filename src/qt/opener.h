#pragma once
// Hands a URL to the desktop's default handler, with no shell in between.

#include <optional>
#include <string>

namespace quillmere::platform {

// Returns the error text when the handler cannot be started. A text that could be
// read as an option (leading "-") is refused.
std::optional<std::string> open_with_default_handler(const std::string& url);

} // namespace quillmere::platform
