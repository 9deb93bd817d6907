#pragma once
// The desktop's secret store (Secret Service on Linux): passwords kept by the desktop,
// found again by their attributes, never in a file of the shell's own.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillmere::platform {

using SecretAttributes = std::map<std::string, std::string>;

struct StoredSecret {
    SecretAttributes attributes;
    std::string secret;
};

// The first item matching, none, or the error text (no store running, a locked keyring, no
// answer in time).
using SecretLookup = std::variant<std::optional<StoredSecret>, std::string>;
// Nothing, or the error text.
using SecretDone = std::function<void(std::optional<std::string> error)>;

// Every call returns at once; its callback runs once, later, on the thread that called. A store
// that does not answer within its time limit fails the call: a hung or locked store never holds
// the shell.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual void find(const SecretAttributes& match, std::function<void(SecretLookup)> done) = 0;
    // Adds the item, replacing one with the same attributes.
    virtual void store(
        const std::string& label, const SecretAttributes& attributes, const std::string& secret, SecretDone done)
        = 0;
    // Removes every item matching; none is no error.
    virtual void remove(const SecretAttributes& match, SecretDone done) = 0;
};

} // namespace quillmere::platform
