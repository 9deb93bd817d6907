#pragma once
// The chime through libcanberra, the same for both Linux builds: loaded at the first play, on a
// thread of its own. Each adapter names the application and writes the embedded sound.

#include "ports/chime.h"

#include <functional>
#include <memory>
#include <string>

namespace quillmere::platform {

struct ChimeIdentity {
    std::string name; // the application's name, for the desktop's mixer
    std::string id; // the desktop entry's name less ".desktop"
    // Writes the embedded sound to a private file (libcanberra plays files only), on the chime's
    // thread at its first play; the path, or empty (and one log line) when it cannot.
    std::function<std::string(const std::string& name)> write_sound;
};

// `identity` is read on the application's thread at the first play.
[[nodiscard]] std::unique_ptr<Chime> make_canberra_chime(std::function<ChimeIdentity()> identity);

} // namespace quillmere::platform
