#pragma once
// Small JSON files that hold what the user typed until the shell has handed it on: readable by
// the user alone, in the application data folder, so that they outlive a restart.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

class PrivateFiles {
public:
    virtual ~PrivateFiles() = default;
    // The file's content; nothing when it is missing, unreadable or not JSON.
    [[nodiscard]] virtual std::optional<nlohmann::json> read(std::string_view name) = 0;
    // Replaces the file as a whole (a reader never sees half of it); the error text on failure.
    virtual std::optional<std::string> write(std::string_view name, const nlohmann::json& value) = 0;
    // A missing file counts as removed; the error text on failure.
    virtual std::optional<std::string> remove(std::string_view name) = 0;
};

} // namespace quillmere::platform
