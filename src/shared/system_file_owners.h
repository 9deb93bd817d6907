#pragma once
// The file system's owners and modes; one definition per OS.

#include "ports/file_owners.h"

namespace quillmere::platform {

[[nodiscard]] const FileOwners& system_file_owners();

} // namespace quillmere::platform
