/*
 * Turns a release manifest's JSON into a checked ReleaseManifest, or into a text that says what is
 * wrong with it. Fields does the typed reads and remembers the first wrong type, so
 * parse_manifest() can read one field after another and look for an error afterwards, before it
 * judges which values are absent. The signature has to be present and not empty, but is not
 * verified here.
 */
#include "manifest.h"

#include "semver.h"

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

using nlohmann::json;

// Reads fields of an object found at `parent` ("" for the top level); missing and null are
// both absent, and the first wrong type is kept.
class Fields {
public:
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

    // An empty result means absent or of the wrong type; error() tells the two apart.
    std::optional<std::string> string(const json& object, const std::string& parent, const std::string& key)
    {
        const auto* value = find(object, key);
        if (value && !value->is_string())
            return fail(parent, key, *value, "string"), std::nullopt;
        return value ? std::optional(value->get<std::string>()) : std::nullopt;
    }

    // The pointer leads into the parsed document and must not outlive it.
    const json* object(const json& object, const std::string& parent, const std::string& key)
    {
        const auto* value = find(object, key);
        if (value && !value->is_object())
            return fail(parent, key, *value, "object"), nullptr;
        return value;
    }

private:
    static const json* find(const json& object, const std::string& key)
    {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }

    void fail(const std::string& parent, const std::string& key, const json& value, const char* expected)
    {
        // A number as the entry's url gives "manifest platforms.linux-x86_64.url has type number,
        // expected string".
        if (!m_error)
            m_error = "manifest " + (parent.empty() ? "" : parent + ".") + key + " has type " + value.type_name()
                + ", expected " + expected;
    }

    std::optional<std::string> m_error;
};

} // namespace

std::variant<ReleaseManifest, std::string> parse_manifest(std::string_view json_text, std::string_view target)
{
    // With exceptions turned off, bad JSON comes back as a discarded value.
    const auto root = json::parse(json_text, nullptr, false);
    if (root.is_discarded())
        return std::string("manifest is not JSON");
    if (!root.is_object())
        return "manifest has type " + std::string(root.type_name()) + ", expected object";

    Fields fields;
    const auto version = fields.string(root, "", "version");
    ReleaseManifest manifest;
    manifest.notes = fields.string(root, "", "notes");
    manifest.pub_date = fields.string(root, "", "pub_date");
    auto url = fields.string(root, "", "url");
    auto signature = fields.string(root, "", "signature");

    // A platform entry replaces the top-level download whole: a URL from one place and a
    // signature from the other could never verify.
    const auto entry_path = "platforms." + std::string(target);
    if (const auto* platforms = fields.object(root, "", "platforms")) {
        if (const auto* entry = fields.object(*platforms, "platforms", std::string(target))) {
            // Both are overwritten even when the entry lacks one, so a top-level value cannot fill
            // the gap.
            url = fields.string(*entry, entry_path, "url");
            signature = fields.string(*entry, entry_path, "signature");
            // A wrong type also leaves its value empty; that case goes on to the check below,
            // which names the real cause.
            if (!fields.error() && (!url || !signature))
                return "manifest " + entry_path + " needs both url and signature";
        }
    }
    // Comes before the checks for absence, or a version given as a number would be reported as
    // missing. A wrongly typed top-level url fails here too, even when the platform entry has a
    // good one.
    if (fields.error())
        return *fields.error();

    if (!version)
        return std::string("manifest has no version");
    if (!parse_semver(*version))
        return "manifest version \"" + *version + "\" is not a semantic version";
    if (!url || !signature)
        return "manifest has no download for " + std::string(target) + ": url and signature are needed in " + entry_path
            + " or at the top level";
    if (url->empty() || signature->empty())
        return "manifest url or signature for " + std::string(target) + " is empty";
    manifest.version = *version;
    manifest.target = std::string(target);
    manifest.url = std::move(*url);
    manifest.signature = std::move(*signature);
    return manifest;
}

} // namespace quillmere
