#pragma once
// Launch at login: the shell starts hidden (with "--hidden") when the user logs in.

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillmere::platform {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether launch at login is on, or why that cannot be told.
    [[nodiscard]] virtual std::variant<bool, std::string> enabled() = 0;
    // Switches it on or off; the error text on failure.
    virtual std::optional<std::string> set_enabled(bool on) = 0;
};

} // namespace quillmere::platform
