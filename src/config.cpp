/*
 * Turns configuration text into an AppConfig, and the "quillmere" value among its plugins into a
 * Flavour. parse_app_config runs first and keeps the plugins object undecoded; load_shell_config
 * later looks into that object and hands the value to decode_flavour, which maps an object or an
 * array onto the same three fields and leaves the checks to decode_fields. Failures travel as
 * ConfigError values, and the outer functions put the file name in front of the inner message. A
 * top-level string of the wrong type counts as absent, whereas a wrong type in a Flavour field is
 * an error.
 */
#include "config.h"

#include "text.h"
#include "timings_config.h"
#include "url.h"

namespace quillmere {
namespace {

using nlohmann::json;

std::string type_name(const json& value)
{
    // The library's own type_name() says "number" for both kinds, so they are told apart here for
    // the error messages.
    if (value.is_number_integer())
        return "integer";
    if (value.is_number_float())
        return "floating point";
    return value.type_name();
}

std::optional<ConfigError> decode_url(const json& value, std::string_view key, QUrl& out)
{
    if (!value.is_string())
        return ConfigError{format("invalid type for `{}`: {}, expected a URL string", key, type_name(value))};
    const auto text = value.get<std::string>();
    auto url = parse_absolute_url(text);
    if (!url)
        return ConfigError{format("invalid URL for `{}`: {}", key, json_string(text))};
    // `out` is written only once the URL has parsed; on an error the caller's value is untouched.
    out = *url;
    return std::nullopt;
}

std::optional<ConfigError> decode_fields(
    const json* flavour, const json* app_url, const json* extra_origins, Flavour& out)
{
    // The fields are checked in a fixed order and the first failure ends the decoding, so a value
    // with several faults reports only one of them. A null pointer stands for a missing field.
    if (!flavour)
        return ConfigError{"missing field `flavour`"};
    if (!flavour->is_string())
        return ConfigError{format("invalid type for `flavour`: {}, expected a string", type_name(*flavour))};
    out.flavour = flavour->get<std::string>();
    if (!app_url)
        return ConfigError{"missing field `appUrl`"};
    if (auto error = decode_url(*app_url, "appUrl", out.app_url))
        return error;
    // A missing list is fine and leaves `out.extra_origins` empty. An explicit JSON null is not
    // missing: it arrives as a valid pointer and fails the array check.
    if (extra_origins) {
        if (!extra_origins->is_array())
            return ConfigError{
                format("invalid type for `extraOrigins`: {}, expected a list of URLs", type_name(*extra_origins))};
        for (const auto& entry : *extra_origins) {
            QUrl url;
            if (auto error = decode_url(entry, "extraOrigins", url))
                return error;
            out.extra_origins.push_back(url);
        }
    }
    return std::nullopt;
}

std::string string_or(const json& object, const char* key, std::string fallback = {})
{
    const auto it = object.find(key);
    // A value of another type gives the fallback, just as a missing key does.
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::vector<std::string> strings_of(const json& value)
{
    std::vector<std::string> out;
    // Anything but an array gives an empty list, and entries that are not strings are dropped
    // without an error.
    if (value.is_array())
        for (const auto& entry : value)
            if (entry.is_string())
                out.push_back(entry.get<std::string>());
    return out;
}

} // namespace

std::string AppConfig::product() const
{
    return product_name.empty() ? "Quillmere" : product_name;
}

std::string AppConfig::deep_link_scheme() const
{
    const auto pointer = json::json_pointer("/deep-link/desktop/schemes/0");
    // contains() checks the whole path first, because at() throws when a step of it is missing,
    // such as index 0 of an empty list.
    if (plugins.contains(pointer) && plugins.at(pointer).is_string())
        return plugins.at(pointer).get<std::string>();
    return "quillmere";
}

std::variant<AppConfig, ConfigError> parse_app_config(std::string_view text, std::string file_name)
{
    // With the last argument false, malformed text gives a discarded value instead of an
    // exception.
    const auto root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return ConfigError{format("{}: not a JSON object", file_name)};
    AppConfig config;
    // The parameter is moved from here on, so later messages must read config.file_name.
    config.file_name = std::move(file_name);
    config.product_name = string_or(root, "productName");
    config.version = string_or(root, "version");
    config.identifier = string_or(root, "identifier");
    config.build = string_or(root, "build");
    config.accounts_url = string_or(root, "accountsUrl");
    // string_or gives an empty string for a missing key and for a wrong type, so this one test
    // catches both, along with a value that is really empty.
    if (config.version.empty() || config.identifier.empty())
        return ConfigError{format("{}: `version` and `identifier` are required", config.file_name)};
    // If the section is missing or not an object, `plugins` keeps its default empty object, which
    // the later lookups can search.
    if (const auto it = root.find("plugins"); it != root.end() && it->is_object())
        config.plugins = *it;
    if (const auto it = root.find("capability"); it != root.end() && it->is_object()) {
        config.capability.windows = strings_of(it->value("windows", json::array()));
        config.capability.remote = strings_of(it->value("remote", json::array()));
    }
    if (const auto it = root.find("timings"); it != root.end()) {
        // Unlike the sections above, one that read_timings reports an error for fails the whole
        // configuration.
        if (auto error = read_timings(*it, config.timings))
            return ConfigError{format("{}: {}", config.file_name, *error)};
    }
    return config;
}

std::variant<Flavour, ConfigError> decode_flavour(const json& value)
{
    Flavour out;
    std::optional<ConfigError> error;
    if (value.is_object()) {
        auto field = [&](const char* key) -> const json* {
            const auto it = value.find(key);
            // Only a missing key becomes a null pointer; a key holding JSON null still points at
            // its value and is judged by type.
            return it == value.end() ? nullptr : &*it;
        };
        error = decode_fields(field("flavour"), field("appUrl"), field("extraOrigins"), out);
    } else if (value.is_array()) {
        // In the array form the position names the field. A short array yields null pointers for
        // the rest: a single string fills `flavour`, then decode_fields reports `appUrl` as
        // missing.
        auto element = [&](size_t i) -> const json* { return i < value.size() ? &value[i] : nullptr; };
        if (value.size() > 3)
            return ConfigError{format("invalid length {}, expected at most 3 elements", value.size())};
        error = decode_fields(element(0), element(1), element(2), out);
    } else {
        return ConfigError{format("invalid type: {}, expected struct Flavour", type_name(value))};
    }
    if (error)
        return *error;
    return out;
}

std::variant<Flavour, ConfigError> load_shell_config(const AppConfig& config)
{
    const auto it = config.plugins.find("quillmere");
    if (it == config.plugins.end())
        return ConfigError{format("{}: plugins.quillmere is missing", config.file_name)};
    auto decoded = decode_flavour(*it);
    // The reason is wrapped once more so that the message names the file and the section.
    if (auto* error = std::get_if<ConfigError>(&decoded))
        return ConfigError{format("{}: plugins.quillmere is invalid: {}", config.file_name, error->message)};
    return decoded;
}

} // namespace quillmere
