#pragma once
// A key-value store backed by one JSON file.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The shell's settings, in the application data folder.
inline constexpr std::string_view kSettingsFile = "settings.json";

} // namespace quillmere

namespace quillmere::platform {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    [[nodiscard]] virtual std::optional<nlohmann::json> get(std::string_view key) const = 0;
    virtual void set(std::string_view key, nlohmann::json value) = 0;
    // Writes the file; returns the error text on failure.
    virtual std::optional<std::string> save() = 0;
};

} // namespace quillmere::platform
