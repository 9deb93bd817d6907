#pragma once
// The display's OpenGL renderer as GTK's GL contexts get it.

#include <string>

namespace quillmere::platform {

// GL_RENDERER of a context made on a window that is never shown ("llvmpipe (LLVM 15.0.6, 256
// bits)"); empty when the display gives no OpenGL.
[[nodiscard]] std::string gl_renderer_name();

} // namespace quillmere::platform
