#pragma once
// The message a later launch of the shell sends to the running one over its local socket.

#include "ports/runtime.h"

#include <string>
#include <string_view>

namespace quillmere {

// The message a later launch hands to the running instance, one JSON array on one line: the
// arguments as strings, then, when it has any, an object with its tokens
// (`["q","quillmere://inbox/5",{"activationToken":"…","startupId":"…"}]`), which a reader
// that only takes the array's strings passes over. Text that is not UTF-8 arrives with U+FFFD
// in place of the bad bytes.
[[nodiscard]] std::string encode_launch(const platform::Launch& launch);
// The launch of such a message: the array's strings in order, the tokens of its objects (the
// last one given wins, empty ones count as none), anything else skipped; nothing when the
// line is not a JSON array.
[[nodiscard]] platform::Launch decode_launch(std::string_view line);

// What a launcher gives the program it starts, to let its window take the focus.
inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
inline constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";
// The tokens this process's launcher gave it, from those variables; empty ones count as none.
[[nodiscard]] platform::ActivationTokens launch_tokens();

} // namespace quillmere
