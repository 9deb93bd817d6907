#pragma once
// The shell's own notification chime, embedded in the executable.
#include <memory>
namespace quillmere::platform {
class Chime {
public:
    virtual ~Chime() = default;
    // Starts the chime and returns at once. The first call loads the player; no sound
    // device, no sound server or a failing player only means no sound.
    virtual void play() = 0;
};
} // namespace quillmere::platform
