#include "qt/system_parts.h"

namespace quillmere::platform {

// Qt composes through Direct3D here, and Windows itself falls back to its software device
// where no GPU draws: nothing to choose.
void choose_composition() { }

} // namespace quillmere::platform
