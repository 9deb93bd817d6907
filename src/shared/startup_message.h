#pragma once
// The text side of X11 startup notification: the time a launch's startup id carries and the
// message that ends the launch (the launcher's busy cursor waits for it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The X server time in a startup id ("…_TIME<time>"), if it carries one.
[[nodiscard]] std::optional<std::uint32_t> startup_id_time(std::string_view id);

// Whether a launch's time may stand for the user's request: one later than the server's clock
// (a launcher on another display, a made-up id) would have the server ignore the shell's later
// requests stamped with it (taking the clipboard, the focus) until its clock caught up.
[[nodiscard]] bool launch_time_usable(std::uint32_t launch, std::uint32_t server_now);

// "remove: ID=<id>", the id quoted and escaped where it needs to be.
[[nodiscard]] std::string startup_remove_message(std::string_view id);

} // namespace quillmere
