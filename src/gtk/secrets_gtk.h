#pragma once
// The desktop's Secret Service for the GTK build: libsecret's store, its answers and time
// limits on the GLib main context of the thread that makes it.

#include "ports/secrets.h"

#include <memory>
#include <string>

namespace quillmere::platform {

// As make_secret_store; call on the UI thread.
[[nodiscard]] std::unique_ptr<SecretStore> make_gtk_secret_store(std::string identifier, int time_limit_ms = 5000);

} // namespace quillmere::platform
