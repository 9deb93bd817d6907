#include "platform/os.h"

namespace quillmere::platform {

const char* os_name()
{
    return "linux";
}

} // namespace quillmere::platform
