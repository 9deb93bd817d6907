#pragma once
// Whole-file JSON documents written atomically: a reader never sees a torn file,
// and a shell killed mid-write leaves the previous or the new content.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillmere::platform {

// The file's top-level object; an empty object when the file is missing,
// unreadable, corrupt or not an object.
[[nodiscard]] nlohmann::json read_json_object(const std::string& path);

// Writes `value` (creating parent folders) through a temporary file that is
// flushed to disk and renamed over the target. Returns the error text on failure.
std::optional<std::string> write_json_atomic(const std::string& path, const nlohmann::json& value);

} // namespace quillmere::platform
