#pragma once
// The framework configuration compiled into the executable, and the shell's own
// section of it ("plugins.quillmere", decoded into Flavour).

#include "ports/timings.h"

#include <nlohmann/json.hpp>

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere {

#ifdef NDEBUG
inline constexpr bool kDebugBuild = false;
#else
inline constexpr bool kDebugBuild = true;
#endif

struct Flavour {
    std::string flavour;
    QUrl app_url;
    std::vector<QUrl> extra_origins;
};

// Who may call the shell's commands: window labels and remote URL patterns
// ("https://host/*"); the shell's own start page is always allowed in addition.
struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> remote;
};

struct AppConfig {
    std::string file_name; // the configuration file's name, for fatal messages
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string build;
    std::string accounts_url;
    nlohmann::json plugins = nlohmann::json::object();
    Capability capability;
    // The intervals the shell waits out: production's, or a test build's shorter ones ("timings").
    platform::Timings timings;

    // The product name, falling back to "Quillmere" when none is configured.
    [[nodiscard]] std::string product() const;
    // The first deep-link scheme ("/desktop/schemes/0" of the deep-link section), or "quillmere".
    [[nodiscard]] std::string deep_link_scheme() const;
};

struct ConfigError {
    std::string message;
};

// Parses the framework configuration text; `file_name` is kept for messages.
[[nodiscard]] std::variant<AppConfig, ConfigError> parse_app_config(std::string_view text, std::string file_name);

// Decodes a "plugins.quillmere" value (object or array form) into Flavour.
[[nodiscard]] std::variant<Flavour, ConfigError> decode_flavour(const nlohmann::json& value);

// Looks up and decodes "plugins.quillmere"; the error carries the full fatal
// message ("<file>: plugins.quillmere is missing" / "…is invalid: <reason>").
[[nodiscard]] std::variant<Flavour, ConfigError> load_shell_config(const AppConfig& config);

} // namespace quillmere
