#include "shared/launch_message.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace quillmere {
namespace {

constexpr const char* kTokenKey = "activationToken";
constexpr const char* kStartupIdKey = "startupId";

void read_token(const nlohmann::json& entry, const char* key, std::optional<std::string>& into)
{
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        into = it->get<std::string>();
}

std::optional<std::string> environment_token(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

std::string encode_launch(const platform::Launch& launch)
{
    auto message = nlohmann::json(launch.args);
    auto tokens = nlohmann::json::object();
    if (launch.tokens.token)
        tokens[kTokenKey] = *launch.tokens.token;
    if (launch.tokens.startup_id)
        tokens[kStartupIdKey] = *launch.tokens.startup_id;
    if (!tokens.empty())
        message.push_back(std::move(tokens));
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

platform::Launch decode_launch(std::string_view line)
{
    const auto value = nlohmann::json::parse(line, nullptr, false);
    platform::Launch launch;
    if (!value.is_array())
        return launch;
    for (const auto& entry : value) {
        if (entry.is_string()) {
            launch.args.push_back(entry.get<std::string>());
        } else if (entry.is_object()) {
            read_token(entry, kTokenKey, launch.tokens.token);
            read_token(entry, kStartupIdKey, launch.tokens.startup_id);
        }
    }
    return launch;
}

platform::ActivationTokens launch_tokens()
{
    return {environment_token(kActivationTokenVariable), environment_token(kStartupIdVariable)};
}

} // namespace quillmere
