/*
 * Covers the way from configuration text to a usable Flavour at three levels: decode_flavour on a
 * bare JSON section, load_shell_config on a small config built by config_with, and both steps on
 * the configuration files in the source tree. The parsing functions return a variant holding
 * either the value or a ConfigError, so the tests mostly check which one is present before reading
 * it.
 */
#include "config.h"
#include "url.h"

#include <gtest/gtest.h>

#include <QFile>

namespace quillmere {
namespace {

using nlohmann::json;

// A row with a null app_url expects failure, and then only error_part is compared; flavour and
// extra are ignored.
struct DecodeCase {
    const char* name;
    const char* section; // JSON of plugins.quillmere
    const char* flavour;
    const char* app_url; // parsed text; nullptr when decoding must fail
    std::vector<std::string> extra;
    // An empty part is found in every message, so a failing row has to give its own text to prove
    // anything.
    const char* error_part = "";
};

class FlavourDecoding : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(FlavourDecoding, DecodesOrRejects)
{
    const auto& c = GetParam();
    auto result = decode_flavour(json::parse(c.section));
    if (!c.app_url) {
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << c.name;
        // Looks for a part of the message, so a row can name just the field and the kind of error.
        EXPECT_NE(std::get<ConfigError>(result).message.find(c.error_part), std::string::npos)
            << std::get<ConfigError>(result).message;
        return;
    }
    // The streamed message is evaluated only when the assertion fails. On success the variant
    // holds no ConfigError, and std::get would throw.
    ASSERT_TRUE(std::holds_alternative<Flavour>(result)) << std::get<ConfigError>(result).message;
    const auto& flavour = std::get<Flavour>(result);
    EXPECT_EQ(flavour.flavour, c.flavour);
    EXPECT_EQ(url_text(flavour.app_url), c.app_url);
    std::vector<std::string> extra;
    for (const auto& url : flavour.extra_origins)
        extra.push_back(url_text(url));
    EXPECT_EQ(extra, c.extra);
}

INSTANTIATE_TEST_SUITE_P(Table, FlavourDecoding,
    ::testing::Values(
        DecodeCase{"object",
            R"({"flavour":"prod","appUrl":"https://dash.example.com","extraOrigins":["https://b.example.com"]})",
            "prod", "https://dash.example.com/", {"https://b.example.com/"}},
        DecodeCase{"trailing slash same as bare origin", R"({"flavour":"prod","appUrl":"https://dash.example.com/"})",
            "prod", "https://dash.example.com/", {}},
        DecodeCase{"array form", R"(["dev","http://127.0.0.1:8765",["http://127.0.0.1:8766"]])", "dev",
            "http://127.0.0.1:8765/", {"http://127.0.0.1:8766/"}},
        DecodeCase{"array without extras", R"(["dev","https://a.example.com"])", "dev", "https://a.example.com/", {}},
        DecodeCase{"extra keys ignored", R"({"flavour":"prod","appUrl":"https://a.example.com","colour":"blue"})",
            "prod", "https://a.example.com/", {}},
        DecodeCase{"default port dropped, host lower-cased",
            R"({"flavour":"x","appUrl":"HTTPS://A.Example.com:443/app"})", "x", "https://a.example.com/app", {}},
        DecodeCase{"null extras is a wrong type",
            R"({"flavour":"x","appUrl":"https://a.example.com","extraOrigins":null})", "", nullptr, {},
            "invalid type for `extraOrigins`: null, expected a list of URLs"},
        DecodeCase{"null extras in the array form", R"(["x","https://a.example.com",null])", "", nullptr, {},
            "invalid type for `extraOrigins`: null"},
        DecodeCase{"missing appUrl", R"({"flavour":"prod"})", "", nullptr, {}, "missing field `appUrl`"},
        DecodeCase{
            "missing flavour", R"({"appUrl":"https://a.example.com"})", "", nullptr, {}, "missing field `flavour`"},
        DecodeCase{"bare host is not a URL", R"({"flavour":"prod","appUrl":"dash.example.com"})", "", nullptr, {},
            "invalid URL for `appUrl`"},
        DecodeCase{"https without host", R"({"flavour":"prod","appUrl":"https://"})", "", nullptr, {}, "invalid URL"},
        DecodeCase{"flavour of wrong type", R"({"flavour":7,"appUrl":"https://a.example.com"})", "", nullptr, {},
            "invalid type for `flavour`"},
        DecodeCase{"appUrl of wrong type", R"({"flavour":"p","appUrl":["https://a.example.com"]})", "", nullptr, {},
            "invalid type for `appUrl`"},
        DecodeCase{"bad extra origin", R"({"flavour":"p","appUrl":"https://a.example.com","extraOrigins":["nope"]})",
            "", nullptr, {}, "invalid URL for `extraOrigins`"},
        DecodeCase{"extras not a list",
            R"({"flavour":"p","appUrl":"https://a.example.com","extraOrigins":"https://b.example.com"})", "", nullptr,
            {}, "invalid type for `extraOrigins`"},
        DecodeCase{"neither object nor array", R"("prod")", "", nullptr, {}, "expected struct Flavour"},
        DecodeCase{"array too short", R"(["prod"])", "", nullptr, {}, "missing field `appUrl`"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "array form"
        // becomes "array_form". Row names must still differ after the replacement, because
        // duplicate test names are rejected.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Builds the smallest config these tests need around the given plugins object. The text is pasted
// in unquoted, so it must be valid JSON; if parsing fails, std::get throws and the calling test
// fails.
AppConfig config_with(const char* plugins)
{
    const auto text
        = std::string(R"({"version":"1.0.5","identifier":"com.orvane.quillmere.desktop","plugins":)") + plugins + "}";
    return std::get<AppConfig>(parse_app_config(text, "quillmere.conf.json"));
}

TEST(LoadShellConfig, FatalMessagesStartWithTheFileName)
{
    // Another plugin's section is present, so the error is about the missing quillmere key and not
    // about an empty plugins object.
    auto missing = load_shell_config(config_with(R"({"updater":{}})"));
    ASSERT_TRUE(std::holds_alternative<ConfigError>(missing));
    EXPECT_EQ(std::get<ConfigError>(missing).message, "quillmere.conf.json: plugins.quillmere is missing");

    // The message is built in layers: file name, then the section, then decode_flavour's own text
    // about the field.
    auto invalid = load_shell_config(config_with(R"({"quillmere":{"flavour":"prod"}})"));
    ASSERT_TRUE(std::holds_alternative<ConfigError>(invalid));
    EXPECT_EQ(std::get<ConfigError>(invalid).message,
        "quillmere.conf.json: plugins.quillmere is invalid: missing field `appUrl`");

    auto ok = load_shell_config(config_with(R"({"quillmere":{"flavour":"prod","appUrl":"https://a.example.com"}})"));
    ASSERT_TRUE(std::holds_alternative<Flavour>(ok));
}

TEST(AppConfigTest, ProductNameAndSchemeFallBack)
{
    // With no plugins configured, both values come from built-in defaults; the scheme is then
    // overridden by the list under deep-link.
    const auto config = config_with(R"({})");
    EXPECT_EQ(config.product(), "Quillmere");
    EXPECT_EQ(config.deep_link_scheme(), "quillmere");
    const auto custom = config_with(R"({"deep-link":{"desktop":{"schemes":["qm-test"]}}})");
    EXPECT_EQ(custom.deep_link_scheme(), "qm-test");
    EXPECT_TRUE(std::holds_alternative<ConfigError>(parse_app_config("not json", "x.json")));
    // This text is valid JSON but has only a version, so parsing must also reject a config whose
    // other required keys are absent.
    EXPECT_TRUE(std::holds_alternative<ConfigError>(parse_app_config(R"({"version":"1"})", "x.json")));
}

TEST(ShippedConfigs, DecodeWithTheirOrigins)
{
    for (const char* file : {"config/quillmere.conf.json", "config/quillmere.demo.conf.json"}) {
        // The path is built from the source directory set at compile time, so the test doesn't
        // depend on the working directory. The macro must expand to a string literal, since it is
        // joined to "/" by the compiler.
        QFile in(QString::fromUtf8(QUILLMERE_SOURCE_DIR "/") + QString::fromLatin1(file));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file;
        const auto bytes = in.readAll().toStdString();
        auto config = parse_app_config(bytes, file);
        ASSERT_TRUE(std::holds_alternative<AppConfig>(config)) << file;
        const auto& app = std::get<AppConfig>(config);
        // Version, identifier and build are pinned for both files, so a version bump has to change
        // the two configs and these lines together.
        EXPECT_EQ(app.version, "1.0.5");
        EXPECT_EQ(app.identifier, "com.orvane.quillmere.desktop");
        EXPECT_EQ(app.build, "26.46.28");
        EXPECT_EQ(app.capability.windows, std::vector<std::string>{"main"});
        // Checks only the key's length, not its content; at() throws if the updater section or its
        // pubkey is absent, which also fails the test.
        EXPECT_EQ(app.plugins.at("updater").at("pubkey").get<std::string>().size(), 152u);
        ASSERT_TRUE(std::holds_alternative<Flavour>(load_shell_config(app))) << file;
    }
}

} // namespace
} // namespace quillmere
