// The release manifest comes from the network: any text is a manifest the updater can act
// on, or one error line.

#include "fuzz_check.h"
#include "manifest.h"
#include "semver.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = fuzz::fields(fuzz::as_text(data, size), 2);
    // input[0] is the platform key; the manifest text follows it.
    const auto parsed = parse_manifest(input[1], input[0]);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        FUZZ_CHECK(error->starts_with("manifest "), "error \"%s\"", error->c_str());
        return 0;
    }
    const auto& manifest = std::get<ReleaseManifest>(parsed);
    FUZZ_CHECK(parse_semver(manifest.version).has_value(), "version %s", manifest.version.c_str());
    FUZZ_CHECK(!manifest.url.empty() && !manifest.signature.empty(), "empty download");
    return 0;
}
