#include "manifest.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// The cases below spell this target out in their JSON and error texts, so a change here has to be
// made there too.
constexpr const char* k_target = "linux-x86_64";

// A good manifest has `error` null and the expected fields; null `notes`/`pub_date` mean absent.
struct ManifestCase {
    // The cases use designated initializers, which must follow the declaration order of these
    // fields.
    const char* name;
    const char* json;
    // Matched as a substring, so a case can name just the telling part, such as `no version`.
    const char* error = nullptr; // part of the expected error text
    // A case without `error` must set both this and `signature`: they are compared with strings
    // directly, while `notes` and `pub_date` go through `maybe` and may stay null.
    const char* url = nullptr;
    const char* signature = nullptr;
    const char* notes = nullptr;
    const char* pub_date = nullptr;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const ManifestCase& c)
{
    return out << c.name;
}

std::optional<std::string> maybe(const char* text)
{
    // A `std::string` must not be built from a null pointer, so null is turned into an empty
    // optional first.
    return text ? std::optional<std::string>(text) : std::nullopt;
}

class ManifestTable : public ::testing::TestWithParam<ManifestCase> { };

TEST_P(ManifestTable, Parse)
{
    const auto& c = GetParam();
    const auto result = parse_manifest(c.json, k_target);
    if (c.error) {
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.json;
        EXPECT_NE(std::get<std::string>(result).find(c.error), std::string::npos) << std::get<std::string>(result);
        // A bad case ends here, because the result holds no manifest to compare.
        return;
    }
    // The text after `<<` is evaluated only when the assertion fails, which is when the result
    // holds the error string; on success `std::get` would throw.
    ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(result)) << std::get<std::string>(result);
    const auto& manifest = std::get<ReleaseManifest>(result);
    // Fixed for the whole table, so each good case has to carry version 1.0.6.
    EXPECT_EQ(manifest.version, "1.0.6");
    EXPECT_EQ(manifest.url, c.url);
    EXPECT_EQ(manifest.signature, c.signature);
    EXPECT_EQ(manifest.notes, maybe(c.notes));
    EXPECT_EQ(manifest.pub_date, maybe(c.pub_date));
    EXPECT_EQ(manifest.target, k_target) << "top-level downloads are for this target too";
}

INSTANTIATE_TEST_SUITE_P(Good, ManifestTable,
    ::testing::Values(ManifestCase{.name = "PlatformEntry",
                          .json = R"({"version":"1.0.6","notes":"Fixes","pub_date":"2025-05-01T10:00:00Z","platforms":{
                "linux-x86_64":{"url":"https://r.example/q.AppImage","signature":"SIG-L"},
                "windows-x86_64":{"url":"https://r.example/q.msi","signature":"SIG-W"}}})",
                          .url = "https://r.example/q.AppImage",
                          .signature = "SIG-L",
                          .notes = "Fixes",
                          .pub_date = "2025-05-01T10:00:00Z"},
        ManifestCase{.name = "TopLevelOnly",
            .json = R"({"version":"1.0.6","url":"https://r.example/all","signature":"SIG"})",
            .url = "https://r.example/all",
            .signature = "SIG"},
        ManifestCase{.name = "FallbackWhenTargetNotListed",
            .json = R"({"version":"1.0.6","url":"https://r.example/all","signature":"SIG",
                "platforms":{"windows-x86_64":{"url":"https://r.example/q.msi","signature":"SIG-W"}}})",
            .url = "https://r.example/all",
            .signature = "SIG"},
        ManifestCase{.name = "PlatformEntryWinsOverTopLevel",
            .json = R"({"version":"1.0.6","url":"https://r.example/all","signature":"SIG",
                "platforms":{"linux-x86_64":{"url":"https://r.example/l","signature":"SIG-L"}}})",
            .url = "https://r.example/l",
            .signature = "SIG-L"},
        ManifestCase{.name = "NullMeansAbsent",
            .json = R"({"version":"1.0.6","notes":null,"pub_date":null,"url":"u","signature":"s",
                "platforms":{"linux-x86_64":null}})",
            .url = "u",
            .signature = "s"},
        ManifestCase{.name = "OtherTargetsAndUnknownKeysNotRead",
            .json = R"({"version":"1.0.6","url":"u","signature":"s","channel":7,"platforms":{"windows-x86_64":5}})",
            .url = "u",
            .signature = "s"}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry for the target that exists but lacks a signature is an error, not a reason to fall back
// to the complete top-level pair. Top-level fields are type-checked even when the entry would
// supply the download: `"signature":{}` is refused although `linux-x86_64` is complete. A null
// version counts as missing, whereas the number 1.0 is reported as a wrong type. A top-level URL
// without a signature is treated as no download at all, and an empty URL is refused.
INSTANTIATE_TEST_SUITE_P(Bad, ManifestTable,
    ::testing::Values(ManifestCase{.name = "Empty", .json = "", .error = "not JSON"},
        ManifestCase{.name = "Truncated", .json = R"({"version":"1.0.6")", .error = "not JSON"},
        ManifestCase{.name = "TrailingText", .json = R"({"version":"1.0.6"} x)", .error = "not JSON"},
        ManifestCase{.name = "Array", .json = "[]", .error = "manifest has type array, expected object"},
        ManifestCase{.name = "String", .json = R"("1.0.6")", .error = "manifest has type string"},
        ManifestCase{.name = "MissingVersion", .json = R"({"url":"u","signature":"s"})", .error = "no version"},
        ManifestCase{
            .name = "NullVersion", .json = R"({"version":null,"url":"u","signature":"s"})", .error = "no version"},
        ManifestCase{.name = "NumberVersion",
            .json = R"({"version":1.0,"url":"u","signature":"s"})",
            .error = "version has type number, expected string"},
        ManifestCase{.name = "NotSemanticVersion",
            .json = R"({"version":"v1.0.6","url":"u","signature":"s"})",
            .error = "\"v1.0.6\" is not a semantic version"},
        ManifestCase{.name = "NoDownload", .json = R"({"version":"1.0.6"})", .error = "no download for linux-x86_64"},
        ManifestCase{.name = "TopLevelSignatureMissing",
            .json = R"({"version":"1.0.6","url":"u"})",
            .error = "no download for linux-x86_64"},
        ManifestCase{.name = "OnlyOtherTargetListed",
            .json = R"({"version":"1.0.6","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
            .error = "no download for linux-x86_64"},
        ManifestCase{.name = "PlatformEntryWithoutSignature",
            .json = R"({"version":"1.0.6","url":"u","signature":"s","platforms":{"linux-x86_64":{"url":"l"}}})",
            .error = "platforms.linux-x86_64 needs both url and signature"},
        ManifestCase{.name = "EmptyUrl", .json = R"({"version":"1.0.6","url":"","signature":"s"})", .error = "empty"},
        ManifestCase{.name = "NotesNumber",
            .json = R"({"version":"1.0.6","notes":5,"url":"u","signature":"s"})",
            .error = "notes has type number"},
        ManifestCase{.name = "PubDateBoolean",
            .json = R"({"version":"1.0.6","pub_date":true,"url":"u","signature":"s"})",
            .error = "pub_date has type boolean"},
        ManifestCase{.name = "UrlArray",
            .json = R"({"version":"1.0.6","url":["u"],"signature":"s"})",
            .error = "manifest url has type array"},
        ManifestCase{.name = "TopLevelWrongTypeEvenWithPlatformEntry",
            .json = R"({"version":"1.0.6","signature":{},"platforms":{"linux-x86_64":{"url":"l","signature":"s"}}})",
            .error = "manifest signature has type object"},
        ManifestCase{.name = "PlatformsArray",
            .json = R"({"version":"1.0.6","url":"u","signature":"s","platforms":[]})",
            .error = "platforms has type array, expected object"},
        ManifestCase{.name = "PlatformEntryString",
            .json = R"({"version":"1.0.6","url":"u","signature":"s","platforms":{"linux-x86_64":"l"}})",
            .error = "platforms.linux-x86_64 has type string, expected object"},
        ManifestCase{.name = "PlatformUrlNumber",
            .json = R"({"version":"1.0.6","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
            .error = "platforms.linux-x86_64.url has type number"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere
