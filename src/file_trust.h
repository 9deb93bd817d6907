#pragma once
// Files the shell takes orders from (the administrator's settings and the files they name) count
// only while nobody but root and the user can change them.

#include "ports/file_owners.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// Why someone else could change the file these steps lead to, naming the step; nothing when
// only root and `user` can. A folder others may write is harmless with the sticky bit (as /tmp
// has): they cannot replace what they do not own, and the owner of each step is checked.
[[nodiscard]] std::optional<std::string> changeable_by_others(
    const std::vector<platform::PathStep>& steps, std::uint32_t user);

} // namespace quillmere
