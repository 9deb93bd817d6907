#pragma once
// The chime of the GTK build: libcanberra's player (see shared/chime_canberra.h) with the sound
// embedded as a GResource.

#include "ports/chime.h"

#include <memory>
#include <string>

namespace quillmere::platform {

// `application` names the stream in the desktop's mixer; `desktop_id` is the desktop entry's
// name less ".desktop".
[[nodiscard]] std::unique_ptr<Chime> make_gtk_chime(std::string application, std::string desktop_id);

// Writes the embedded sound to <XDG_RUNTIME_DIR>/<application>-chime.wav once it differs, and
// returns its path; empty, with one log line, when it cannot.
[[nodiscard]] std::string write_gtk_chime_sound(const std::string& application);

} // namespace quillmere::platform
