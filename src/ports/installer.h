#pragma once
// Puts a downloaded update in place of the running program and starts it. The only
// code that writes where the program runs from, and only what it has verified.

#include "ports/http.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::platform {

// Judges the trusted comment of a download whose signature holds: the refusal's text, or
// nothing to install it.
using SignedCommentCheck = std::function<std::optional<std::string>(const std::string& trusted_comment)>;

// A new program being received beside the running one, written and hashed as its bytes
// arrive (on the HTTP client's thread). Nothing replaces the program before `commit`; the
// temporary file goes when this is released uncommitted.
class StagedUpdate : public HttpSink {
public:
    // Verifies the minisign `signature` over everything written with the configured
    // `public_key`, lets `check` judge its trusted comment, and only when both hold puts the
    // file in place of the program atomically. Runs off the UI thread; `done` runs on the UI
    // thread with the error text, nothing once installed. On error the program is untouched
    // and the temporary file is gone by the time `done` runs.
    virtual void commit(std::string public_key, std::string signature, SignedCommentCheck check,
        std::function<void(std::optional<std::string> error)> done)
        = 0;
};

class Installer {
public:
    virtual ~Installer() = default;
    // The file an update replaces.
    [[nodiscard]] virtual std::string program_file() = 0;
    // Why this copy cannot replace itself (installed by the system's package manager,
    // say); nothing when it can.
    [[nodiscard]] virtual std::optional<std::string> unavailable_reason() = 0;
    // Starts receiving an update beside the program; the error text when that cannot be.
    [[nodiscard]] virtual std::variant<std::shared_ptr<StagedUpdate>, std::string> stage() = 0;
    // Removes what an install killed midway left beside the program.
    virtual void remove_leftovers() = 0;
    // Starts the installed program and ends this process.
    virtual void restart() = 0;
};

} // namespace quillmere::platform
