#pragma once
// Where the log's records go: a line per record on standard error with time, level, target
// and message, filtered by QUILLMERE_LOG ("info,quillmere=debug" by default).

#include "ports/log.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::log {

inline constexpr std::string_view kDefaultFilter = "info,quillmere=debug";
inline constexpr std::string_view kFilterVariable = "QUILLMERE_LOG";

// A parsed filter: a default level plus target-prefix directives; the longest
// matching prefix decides.
class Filter {
public:
    [[nodiscard]] static Filter parse(std::string_view spec);
    [[nodiscard]] Level level_for(std::string_view target) const;

private:
    struct Directive {
        std::string prefix;
        Level level;
    };
    Level m_default = Level::Error;
    std::vector<Directive> m_directives;
};

// Installs the logger; the filter comes from QUILLMERE_LOG or the default.
// Calling it twice is a programming error.
void init();
// For tests: install with an explicit filter and capture lines instead of writing them.
void init_for_test(std::string_view filter, std::vector<std::string>* sink);

} // namespace quillmere::log
