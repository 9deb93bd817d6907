#pragma once
// How the windows put the engine's frames on screen.

#include <string_view>

namespace quillmere::platform {

// Whether an OpenGL renderer (its GL_RENDERER string) draws on the CPU: Mesa's llvmpipe,
// softpipe and swrast, SwiftShader, Windows' basic render driver. Virtual machines, remote
// desktops and X servers without a GPU get one of these.
[[nodiscard]] bool software_renderer(std::string_view renderer);

} // namespace quillmere::platform
