#pragma once
// The configuration's "timings": a test build's shorter intervals (see ports/timings.h).

#include "ports/timings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillmere {

using platform::Timings;

// Reads `section` ({"<name>Ms": <ms>, …, "rendererWaitsMs": [a, b, c]}) over the production
// values. Each value is a whole number of milliseconds from 1 up to its production value: a
// build may shorten an interval, never lengthen one. The reason when `section` is unusable.
[[nodiscard]] std::optional<std::string> read_timings(const nlohmann::json& section, Timings& out);

} // namespace quillmere
