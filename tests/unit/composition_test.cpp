/*
 * Feeds software_renderer the names that graphics drivers report and expects true for those that
 * draw on the CPU.
 */
#include "shared/software_renderer.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace quillmere {
namespace {

TEST(Composition, TellsRenderersThatDrawOnTheCpuFromGpus)
{
    // Case doesn't matter, and an empty name is not software. "LLVM" alone must not decide: the
    // Radeon and SVGA3D rows contain it and stay false, while llvmpipe is true.
    const std::pair<std::string_view, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Google SwiftShader", true},
        {"Microsoft Basic Render Driver", true},
        {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics 630)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(platform::software_renderer(renderer), software) << renderer;
}

} // namespace
} // namespace quillmere
