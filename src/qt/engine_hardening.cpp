#include "qt/engine_hardening.h"

#include <algorithm>
#include <sstream>

namespace quillmere::platform {
namespace {

// Pages get no GPU: the engine draws and composes them in software, and no software GL
// (SwiftShader) stands in. A page's WebGL, also in a worker's OffscreenCanvas, its accelerated
// canvas, GPU rasterization and hardware video would each run page-driven work in the GPU
// code, which runs unsandboxed in the shell's own process. --disable-3d-apis keeps WebGL off
// in documents even where an engine brings a software GL of its own.
constexpr std::string_view kHardening[] = {
    "--site-per-process",
    "--disable-gpu",
    "--disable-software-rasterizer",
    "--disable-3d-apis",
};

// The user's switches that would undo it: site isolation off, everything in one process, a GL
// implementation of the user's choice (SwiftShader among them), WebGPU.
constexpr std::string_view kUndoing[] = {
    "--disable-site-isolation-trials",
    "--disable-site-isolation-for-policy",
    "--single-process",
    "--use-gl",
    "--use-angle",
    "--enable-unsafe-webgpu",
};

bool undoes(std::string_view flag)
{
    const auto name = flag.substr(0, flag.find('='));
    return std::find(std::begin(kUndoing), std::end(kUndoing), name) != std::end(kUndoing);
}

} // namespace

HardenedFlags hardened_engine_flags(std::string_view flags)
{
    HardenedFlags out;
    std::vector<std::string> kept;
    std::istringstream words{std::string(flags)};
    for (std::string word; words >> word;)
        (undoes(word) ? out.dropped : kept).push_back(std::move(word));
    for (const auto flag : kHardening)
        if (std::find(kept.begin(), kept.end(), flag) == kept.end())
            kept.emplace_back(flag);
    for (const auto& flag : kept)
        out.flags += (out.flags.empty() ? "" : " ") + flag;
    return out;
}

} // namespace quillmere::platform
