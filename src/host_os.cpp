#include "host_os.h"

#include <cstdlib>

namespace quillmere {

// QUILLMERE_OS_NAME comes from the build, which picks the adapter files of the same system.
const char* os_name()
{
    return QUILLMERE_OS_NAME;
}

std::optional<std::string> process_environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace quillmere
