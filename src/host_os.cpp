#include "host_os.h"

namespace quillmere {

// QUILLMERE_OS_NAME comes from the build, which picks the adapter files of the same system.
const char* os_name()
{
    return QUILLMERE_OS_NAME;
}

} // namespace quillmere
