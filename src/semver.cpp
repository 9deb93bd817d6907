/*
 * Parses version strings strictly and orders them. parse_semver cuts the text from the right,
 * first the build, then the pre-release, then the three numbers, and gives up at the first invalid
 * part. compare_semver walks the fields from major down to the pre-release identifiers, and
 * is_update joins the two for a pair of strings.
 */
#include "semver.h"

#include "text.h"

#include <algorithm>
#include <charconv>

namespace quillmere {
namespace {

template <class T> int three_way(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A lone "0" is fine; "01" is not.
bool has_leading_zero(std::string_view digits)
{
    return digits.size() > 1 && digits.front() == '0';
}

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    // Checked before from_chars, which would otherwise stop quietly at the first character that is
    // not a digit.
    if (!is_digits(text) || has_leading_zero(text))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt; // beyond 64 bits
    return value;
}

// Numeric identifiers have no leading zeros, so the longer one is the larger; this
// compares them numerically without a width limit.
int compare_identifiers(const std::string& a, const std::string& b)
{
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    // "9" against "10" is decided by length, 1 < 2, so 9 is lower; as text "10" would come first.
    // Digits of equal length order the same as text and as numbers.
    if (a_numeric && b_numeric && a.size() != b.size())
        return three_way(a.size(), b.size());
    // A numeric identifier ranks below one with letters or hyphens: "1" < "alpha".
    if (a_numeric != b_numeric)
        return a_numeric ? -1 : 1;
    return three_way(a, b); // ASCII order, as SemVer asks
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    SemVer version;
    // The build goes first because it may contain hyphens: in "1.0.0+a-b" the search for '-' below
    // would otherwise find a pre-release. A second '+' stays in the build and fails is_identifier.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        for (const auto part : split(build, '.'))
            if (!is_identifier(part))
                return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Splits at the first hyphen; later ones belong to the identifiers, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto part : split(text.substr(dash + 1), '.')) {
            // The zero rule applies to all-digit identifiers: "01" is refused, "0a" is accepted.
            if (!is_identifier(part) || (is_digits(part) && has_leading_zero(part)))
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b)
{
    if (const int c = three_way(a.major, b.major))
        return c;
    if (const int c = three_way(a.minor, b.minor))
        return c;
    if (const int c = three_way(a.patch, b.patch))
        return c;
    // A pre-release has lower precedence than the release itself.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? 1 : -1;
    const auto common = std::min(a.prerelease.size(), b.prerelease.size());
    for (size_t i = 0; i < common; ++i)
        if (const int c = compare_identifiers(a.prerelease[i], b.prerelease[i]))
            return c;
    // With the shared identifiers equal, the longer list wins: "alpha" against "alpha.1" compares
    // 1 with 2 and gives -1.
    return three_way(a.prerelease.size(), b.prerelease.size());
}

bool is_update(std::string_view candidate, std::string_view running)
{
    const auto next = parse_semver(candidate);
    const auto current = parse_semver(running);
    // An unreadable version on either side means no update, and so do versions that differ in
    // their build alone.
    return next && current && compare_semver(*next, *current) > 0;
}

} // namespace quillmere
