#pragma once
// The one-time announcement of a new installation to the accounts service: a
// production build tells it once per user profile, remembered by a flag file.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
struct Flavour;
namespace platform {
class App;
}

inline constexpr std::string_view kInstallFlagFile = "install_ping_sent";

struct InstallFacts {
    std::string platform; // "linux" or "windows"
    std::string version;
    std::optional<std::string> build;
    std::optional<std::string> os; // "Linux" or "Windows"
    std::optional<std::string> locale;
};

// The body: platform, version, build, channel, reinstall, device, os, locale, in that
// order, optional fields left out when they have no value.
[[nodiscard]] nlohmann::ordered_json install_announcement(const InstallFacts& facts);
[[nodiscard]] std::string install_user_agent(std::string_view version, std::string_view platform);
[[nodiscard]] std::string install_endpoint(std::string_view accounts_url);

// The user's first UI language as a BCP 47 tag ("de-DE"), from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG in that order; nothing for the C/POSIX locale or none set.
[[nodiscard]] std::optional<std::string> preferred_ui_language(
    const std::function<std::optional<std::string>(const char*)>& environment);

// Set-up step: returns at once; the announcement leaves 8 s later and runs off the UI thread.
void announce_install(platform::App& app, const Flavour& flavour);

} // namespace quillmere
