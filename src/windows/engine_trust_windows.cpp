#include "qt/system_parts.h"

namespace quillmere::platform {

// The engine verifies with the Windows certificate store, the one the system and its
// administrators fill: nothing to add. Extra authorities there go in through group policy.
void trust_in_engine(const std::vector<std::string>&) { }

} // namespace quillmere::platform
