#pragma once
// Whole-file JSON documents written atomically: a reader never sees a torn file,
// and a shell killed mid-write leaves the previous or the new content.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// The file's content; nothing when it is missing, unreadable or not JSON.
[[nodiscard]] std::optional<nlohmann::json> read_json_file(const std::string& path);

// The file's top-level object; an empty object when the file is missing,
// unreadable, corrupt or not an object.
[[nodiscard]] nlohmann::json read_json_object(const std::string& path);

// Writes `value` (creating parent folders) through a temporary file that is
// flushed to disk and renamed over the target. Returns the error text on failure.
// `owner_only`: the file is readable and writable by its owner alone from its first byte.
std::optional<std::string> write_json_atomic(
    const std::string& path, const nlohmann::json& value, bool owner_only = false);

// Typed reads of one field of a stored object. A file the shell keeps may have been
// edited or damaged: a missing field, another JSON type or a value outside
// [min, max] all read as "not stored", never as an error.
[[nodiscard]] std::optional<bool> bool_field(const nlohmann::json& object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> integer_field(
    const nlohmann::json& object, std::string_view key, std::int64_t min, std::int64_t max);

} // namespace quillmere::platform
