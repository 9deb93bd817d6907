#pragma once
// The shell's entry in the desktop's launcher or taskbar: a mark while anyone waits, a
// progress bar while files download.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Shows `count` on the launcher entry, or no mark when it is 0.
    virtual void show_waiting(std::uint32_t count) = 0;
    // Shows a progress bar at `fraction` (0 to 1), or none.
    virtual void show_progress(std::optional<double> fraction) = 0;
};

} // namespace quillmere::platform
