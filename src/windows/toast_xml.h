#pragma once
// The toast documents and tags of Windows' notifications.

#include <string>
#include <string_view>

namespace quillmere {

// The toast document of the Windows notification path, on one line.
[[nodiscard]] std::string toast_document(std::string_view launch, std::string_view title, std::string_view body);
// The same toast with a reply box: the typed text comes back with the arguments
// "reply:" + `conversation` to the shell's notification activator.
[[nodiscard]] std::string reply_toast_document(std::string_view launch, std::string_view title, std::string_view body,
    std::string_view reply_label, std::string_view conversation);
// A toast's tag for a conversation: the route when it fits Windows' 64 characters of plain
// ASCII, else "#" and a 64-bit hash of it in hex; one tag per conversation either way.
[[nodiscard]] std::string toast_tag(std::string_view conversation);

} // namespace quillmere
