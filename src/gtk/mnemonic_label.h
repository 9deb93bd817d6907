#pragma once
// Menu labels as GTK and dbusmenu read them: the shell marks an access key with "&" ("&File",
// "&&" for a literal "&"), they with "_" ("__" for a literal "_").

#include <string>
#include <string_view>

namespace quillmere::platform {

// "&File" → "_File", "Fish && Chips" → "Fish & Chips", "snake_case" → "snake__case"; a "&"
// at the end stays as it is.
[[nodiscard]] std::string mnemonic_label(std::string_view label);

} // namespace quillmere::platform
