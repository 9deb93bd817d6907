#pragma once
// The desktop's secret store (Secret Service on Linux): passwords kept by the desktop,
// found again by their attributes, never in a file of the shell's own.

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

// The first item matching, none, or the error text (no store running, a locked keyring refused).
using SecretLookup = std::variant<std::optional<StoredSecret>, std::string>;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Every call blocks until the store answers; the error text when it cannot.
    [[nodiscard]] virtual SecretLookup find(const SecretAttributes& match) = 0;
    // Adds the item, replacing one with the same attributes.
    virtual std::optional<std::string> store(
        const std::string& label, const SecretAttributes& attributes, const std::string& secret) = 0;
    // Removes every item matching; none is no error.
    virtual std::optional<std::string> remove(const SecretAttributes& match) = 0;
};

// The store of the application `identifier`, whose items carry that name as their schema.
[[nodiscard]] std::unique_ptr<SecretStore> make_secret_store(std::string identifier);

} // namespace quillmere::platform
