#pragma once
// The desktop's Secret Service through libsecret, the same for both Linux builds: its calls run
// on a GLib context and thread of the store's own; each adapter says how an answer and a time
// limit get back to the thread that made the store.

#include "ports/secrets.h"

#include <functional>
#include <memory>
#include <string>

namespace quillmere::platform {

// The thread that made a store, as its event loop reaches it.
class SecretHome {
public:
    virtual ~SecretHome() = default;
    // From any thread: runs `task` later on the home thread, unless closed by then.
    virtual void post(std::function<void()> task) = 0;
    // On the home thread: runs `task` there once `delay_ms` have passed, unless closed by then.
    virtual void after(int delay_ms, std::function<void()> task) = 0;
    // On the home thread: nothing posted or timed runs any more.
    virtual void close() = 0;
};

// The store of the application `identifier` (see make_secret_store), answering on `home`.
[[nodiscard]] std::unique_ptr<SecretStore> make_libsecret_store(
    std::string identifier, int time_limit_ms, std::shared_ptr<SecretHome> home);

} // namespace quillmere::platform
