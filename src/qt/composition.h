#pragma once

namespace quillmere::platform {

// Picks how windows compose the engine's frames: through OpenGL where a GPU draws, in
// software where OpenGL itself would draw on the CPU. Call after the QApplication is made
// and before the first profile or window.
void choose_composition();

} // namespace quillmere::platform
