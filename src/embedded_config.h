#pragma once
// The framework configuration chosen at configure time (QUILLMERE_CONFIG), compiled in.

#include <string>
#include <string_view>

namespace quillmere {

[[nodiscard]] std::string_view embedded_config();
[[nodiscard]] std::string embedded_config_name();

} // namespace quillmere
