/*
 * Tests that the engine's hardening switches survive whatever switches the user passes in.
 * hardened_engine_flags splits the existing text into switches, moves those that would undo the
 * hardening to a dropped list, and appends its own that are not there yet. The last test feeds it
 * the result of engine_flags, the order in which both are meant to work.
 */
#include "qt/engine_flags.h"
#include "qt/engine_hardening.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// The order counts: missing switches are appended in this order and the tests compare whole
// strings.
const std::string kHardening = "--site-per-process --disable-gpu --disable-software-rasterizer --disable-3d-apis";

// A switch is matched by its full name up to "=", so "--single-process=1" is dropped while
// "--single-process-tests" stays. Dropped switches are reported with their values, in the order
// given.
TEST(EngineHardening, TheUsersSwitchesCannotUndoIt)
{
    struct Row {
        const char* name;
        const char* existing;
        std::string flags;
        std::vector<std::string> dropped;
    };
    const Row rows[] = {
        {"none of the user's", "", kHardening, {}},
        {"the user's own kept in front", "--ignore-gpu-blocklist  --use-fake-device-for-media-stream",
            "--ignore-gpu-blocklist --use-fake-device-for-media-stream " + kHardening, {}},
        {"site isolation off", "--disable-site-isolation-trials --lang=de", "--lang=de " + kHardening,
            {"--disable-site-isolation-trials"}},
        {"site isolation off for policy, one process, a GL, WebGPU",
            "--single-process --disable-site-isolation-for-policy --use-gl=swiftshader --use-angle=vulkan "
            "--enable-unsafe-webgpu",
            kHardening,
            {"--single-process", "--disable-site-isolation-for-policy", "--use-gl=swiftshader", "--use-angle=vulkan",
                "--enable-unsafe-webgpu"}},
        {"a value does not hide the switch", "--single-process=1", kHardening, {"--single-process=1"}},
        {"a longer name is another switch", "--single-process-tests --use-gl-x=1",
            "--single-process-tests --use-gl-x=1 " + kHardening, {}},
        {"ours given by hand are not doubled", "--disable-gpu --site-per-process",
            "--disable-gpu --site-per-process --disable-software-rasterizer --disable-3d-apis", {}},
    };
    for (const auto& row : rows) {
        const auto out = platform::hardened_engine_flags(row.existing);
        EXPECT_EQ(out.flags, row.flags) << row.name;
        EXPECT_EQ(out.dropped, row.dropped) << row.name;
    }
}

TEST(EngineHardening, KeepsTheShellsOtherSwitches)
{
    platform::NetworkSettings direct;
    direct.source = "administrator";
    direct.proxy = platform::ProxyMode::Direct;
    // Both user switches must be gone at the end: the direct setting puts "--no-proxy-server"
    // where "--proxy-server=x:1" was asked for.
    const auto built = platform::engine_flags("--disable-site-isolation-trials --proxy-server=x:1", direct);
    EXPECT_EQ(platform::hardened_engine_flags(built).flags,
        "--no-proxy-server --disable-background-timer-throttling --disable-renderer-backgrounding "
        "--disable-features=IntensiveWakeUpThrottling "
            + kHardening);
}

} // namespace
} // namespace quillmere
