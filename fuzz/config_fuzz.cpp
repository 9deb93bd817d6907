// The compiled-in configuration: any text decodes to a configuration or to ConfigError,
// and a decoded shell section always names a usable dashboard.

#include "config.h"
#include "fuzz_check.h"
#include "links.h"
#include "url.h"

using namespace quillmere;

namespace {

void check_flavour(const std::variant<Flavour, ConfigError>& decoded)
{
    if (const auto* error = std::get_if<ConfigError>(&decoded)) {
        FUZZ_CHECK(!error->message.empty(), "an error without a message");
        return;
    }
    const auto& flavour = std::get<Flavour>(decoded);
    FUZZ_CHECK(flavour.app_url.isValid() && !flavour.app_url.isRelative(), "appUrl %s is not absolute",
        url_text(flavour.app_url).c_str());
    for (const auto& extra : flavour.extra_origins)
        FUZZ_CHECK(extra.isValid() && !extra.isRelative(), "extra origin %s is not absolute", url_text(extra).c_str());
    // The window's own dashboard is never refused by the navigation rule built from it.
    const auto scheme = flavour.app_url.scheme();
    if (scheme == u"http" || scheme == u"https") {
        const auto policy = NavigationPolicy::from(flavour);
        FUZZ_CHECK(policy.is_dashboard(flavour.app_url), "appUrl %s is not its own dashboard",
            url_text(flavour.app_url).c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz::as_text(data, size);
    const auto parsed = parse_app_config(text, "fuzz.conf.json");
    if (const auto* error = std::get_if<ConfigError>(&parsed)) {
        FUZZ_CHECK(error->message.starts_with("fuzz.conf.json: "), "message without the file name: %s",
            error->message.c_str());
        return 0;
    }
    const auto& config = std::get<AppConfig>(parsed);
    FUZZ_CHECK(!config.version.empty() && !config.identifier.empty(), "version or identifier missing");
    FUZZ_CHECK(!config.product().empty(), "no product name");
    (void)config.deep_link_scheme();
    const auto shell = load_shell_config(config);
    if (const auto* error = std::get_if<ConfigError>(&shell))
        FUZZ_CHECK(
            error->message.starts_with("fuzz.conf.json: plugins.quillmere is "), "message: %s", error->message.c_str());
    check_flavour(shell);
    // The section's own decoder, also on values that are not where the shell looks.
    check_flavour(decode_flavour(config.plugins));
    return 0;
}
