#pragma once
// The engine the shell runs on has had no security update since 2023: what a page can reach of
// it is kept small. Its GPU work runs in the shell's own process, unsandboxed, so pages get no
// GPU at all (no WebGL, accelerated canvas, GPU rasterization or hardware video), and a frame
// of another site runs in a renderer of its own. The profile's settings do the rest (QtApp: no
// WebGL, accelerated canvas, plugins or built-in PDF viewer).

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

struct HardenedFlags {
    std::string flags;
    // The user's own switches left out because they would undo the hardening.
    std::vector<std::string> dropped;
};

// `flags` (the engine's switches as engine_flags built them, the user's among them) without
// the switches that turn site isolation or a page's GPU access back on, and with the shell's
// hardening switches added once.
[[nodiscard]] HardenedFlags hardened_engine_flags(std::string_view flags);

} // namespace quillmere::platform
