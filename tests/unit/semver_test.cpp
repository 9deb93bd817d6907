/*
 * Checks that version texts are parsed strictly, ordered by semantic version precedence and turned
 * into a yes or no on whether to update. Ordering tests pass chains of versions to a helper that
 * compares every pair in both directions. The other tests run one body over a table, in which each
 * row's name becomes part of the test's name. Parsing yields an empty result for a malformed text,
 * and the update decision builds on that by answering no.
 */
#include "semver.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Reports a bad text as a failure but carries on with a default version, so the caller never reads
// an empty optional. A fatal ASSERT cannot be used here, because it needs a function that returns
// void.
SemVer version(const char* text)
{
    const auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

// Every version in a chain has lower precedence than each one after it.
void expect_ascending(const std::vector<const char*>& chain)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(compare_semver(version(chain[i]), version(chain[i])), 0) << chain[i];
        // Compares all later entries, not just the next one, so an order that holds between
        // neighbours but breaks further apart is caught too. A chain of 8 gives 28 pairs.
        for (size_t j = i + 1; j < chain.size(); ++j) {
            EXPECT_LT(compare_semver(version(chain[i]), version(chain[j])), 0) << chain[i] << " < " << chain[j];
            EXPECT_GT(compare_semver(version(chain[j]), version(chain[i])), 0) << chain[j] << " > " << chain[i];
        }
    }
}

TEST(SemverPrecedence, StandardPreReleaseChain)
{
    // Each step tests one rule: a longer list of fields wins when the rest is equal, numbers come
    // before words, 2 comes before 11, and a release comes after its own pre-releases.
    expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1", "1.0.0"});
}

// Numbers in a pre-release may exceed 64 bits and must still be ordered by value:
// 18446744073709551616 comes after 18446744073709551615. "0a" contains a letter and so ranks above
// every pure number. "a-b" is a single field compared with "a", which places it after "a.x".
TEST(SemverPrecedence, NumbersCompareNumerically)
{
    expect_ascending({"0.0.0", "0.0.1", "0.0.10", "0.1.0", "0.9.0", "0.10.0", "1.0.0", "1.9.9", "1.10.0", "2.0.0",
        "18446744073709551615.0.0"});
    // Numeric identifiers below alphanumeric ones, width-independent; others by ASCII.
    expect_ascending({"1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-18446744073709551615", "1.0.0-18446744073709551616",
        "1.0.0-99999999999999999999", "1.0.0-0a", "1.0.0-B", "1.0.0-a", "1.0.0-a.2", "1.0.0-a.10", "1.0.0-a.x",
        "1.0.0-a-b", "1.0.0-b"});
}

TEST(SemverPrecedence, BuildMetadataIsIgnored)
{
    EXPECT_EQ(compare_semver(version("1.0.0+build.1"), version("1.0.0+build.2")), 0);
    EXPECT_EQ(compare_semver(version("1.0.0+build"), version("1.0.0")), 0);
    EXPECT_EQ(compare_semver(version("1.0.0-rc.1+exp.sha.5114f85"), version("1.0.0-rc.1")), 0);
    // The build texts would sort the other way round, zzz after aaa, so the result can only come
    // from the pre-release.
    EXPECT_LT(compare_semver(version("1.0.0-rc.1+zzz"), version("1.0.0+aaa")), 0);
}

// One text with the fields it must give. The pre-release is split at its dots and keeps its
// numbers as text; an empty build stands for none.
struct ParseCase {
    const char* name;
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> prerelease;
    const char* build;
};

// Lets the test framework print a row by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << c.name;
}

class SemverParseTable : public ::testing::TestWithParam<ParseCase> { };

TEST_P(SemverParseTable, Fields)
{
    const auto& c = GetParam();
    const auto parsed = parse_semver(c.text);
    // Must be fatal, since the lines below read the parsed value.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->major, c.major);
    EXPECT_EQ(parsed->minor, c.minor);
    EXPECT_EQ(parsed->patch, c.patch);
    EXPECT_EQ(parsed->prerelease, c.prerelease);
    EXPECT_EQ(parsed->build, c.build);
}

// A hyphen starts the pre-release only when it comes before any plus sign: "1.0.0+build-7" has a
// build and no pre-release. Later hyphens belong to the field, so "x-y-z.--" gives "x-y-z" and
// "--". Row names have to be unique and free of punctuation, as they become test names.
INSTANTIATE_TEST_SUITE_P(Table, SemverParseTable,
    ::testing::Values(ParseCase{"Release", "1.0.5", 1, 0, 5, {}, ""}, ParseCase{"Zeros", "0.0.0", 0, 0, 0, {}, ""},
        ParseCase{"PreRelease", "2.3.4-rc.1", 2, 3, 4, {"rc", "1"}, ""},
        ParseCase{"HyphensInPreRelease", "1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, ""},
        ParseCase{"Build", "1.0.0+20130313144700", 1, 0, 0, {}, "20130313144700"},
        ParseCase{"BuildMayHaveLeadingZeros", "1.0.0+001.0a", 1, 0, 0, {}, "001.0a"},
        ParseCase{"BuildWithHyphenNoPreRelease", "1.0.0+build-7", 1, 0, 0, {}, "build-7"},
        ParseCase{"PreReleaseAndBuild", "1.0.0-beta.11+exp.sha.5114f85", 1, 0, 0, {"beta", "11"}, "exp.sha.5114f85"},
        ParseCase{"Largest", "18446744073709551615.18446744073709551615.18446744073709551615", UINT64_MAX, UINT64_MAX,
            UINT64_MAX, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidCase {
    const char* name;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const InvalidCase& c)
{
    return out << c.name;
}

class SemverInvalidTable : public ::testing::TestWithParam<InvalidCase> { };

TEST_P(SemverInvalidTable, Rejected)
{
    EXPECT_FALSE(parse_semver(GetParam().text)) << GetParam().text;
}

// Leading zeros are refused in numeric pre-release fields, though the table above accepts them in
// a build. The oversized numbers must fail rather than wrap: 18446744073709551616 is one above the
// 64-bit maximum and would turn into 0.
INSTANTIATE_TEST_SUITE_P(Table, SemverInvalidTable,
    ::testing::Values(InvalidCase{"Empty", ""}, InvalidCase{"TwoParts", "1.0"}, InvalidCase{"FourParts", "1.0.0.0"},
        InvalidCase{"EmptyPart", "1..0"}, InvalidCase{"LeadingZeroMajor", "01.0.0"},
        InvalidCase{"LeadingZeroMinor", "1.00.0"}, InvalidCase{"LeadingZeroPatch", "1.0.01"},
        InvalidCase{"EmptyPreRelease", "1.0.0-"}, InvalidCase{"LeadingZeroPreRelease", "1.0.0-01"},
        InvalidCase{"LeadingZeroInLaterField", "1.0.0-rc.01"}, InvalidCase{"EmptyPreReleaseField", "1.0.0-alpha..1"},
        InvalidCase{"TrailingDotPreRelease", "1.0.0-alpha."}, InvalidCase{"UnderscoreInPreRelease", "1.0.0-alpha_1"},
        InvalidCase{"NonAsciiPreRelease", "1.0.0-\xCE\xB1"}, InvalidCase{"EmptyBuild", "1.0.0+"},
        InvalidCase{"EmptyBuildField", "1.0.0+a..b"}, InvalidCase{"TwoPlusSigns", "1.0.0+a+b"},
        InvalidCase{"VPrefix", "v1.0.0"}, InvalidCase{"LeadingSpace", " 1.0.0"},
        InvalidCase{"TrailingNewline", "1.0.0\n"}, InvalidCase{"NegativePatch", "1.0.-1"},
        InvalidCase{"SignedMajor", "+1.0.0"}, InvalidCase{"Letters", "a.b.c"},
        InvalidCase{"MajorBeyond64Bits", "18446744073709551616.0.0"},
        InvalidCase{"MinorBeyond64Bits", "1.99999999999999999999999.0"},
        InvalidCase{"PatchBeyond64Bits", "1.0.340282366920938463463374607431768211456"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UpdateCase {
    const char* name;
    const char* candidate;
    const char* running;
    bool update;
};

std::ostream& operator<<(std::ostream& out, const UpdateCase& c)
{
    return out << c.name;
}

class SemverUpdateTable : public ::testing::TestWithParam<UpdateCase> { };

TEST_P(SemverUpdateTable, IsUpdate)
{
    // Takes both versions as raw text, the candidate first; swapping them would reverse the
    // answer.
    EXPECT_EQ(is_update(GetParam().candidate, GetParam().running), GetParam().update);
}

// Only a strictly higher candidate counts, so equal versions and those differing just in build
// give false. A pre-release of the next patch is an update to 1.0.5, while 1.0.5-rc.1 ranks below
// it and is not. An unreadable text on either side also gives false.
INSTANTIATE_TEST_SUITE_P(Table, SemverUpdateTable,
    ::testing::Values(UpdateCase{"NewerPatch", "1.0.6", "1.0.5", true},
        UpdateCase{"NewerMajor", "2.0.0", "1.99.99", true}, UpdateCase{"TenAfterNine", "1.0.10", "1.0.9", true},
        UpdateCase{"Same", "1.0.5", "1.0.5", false}, UpdateCase{"Older", "1.0.4", "1.0.5", false},
        UpdateCase{"OnlyBuildDiffers", "1.0.5+2", "1.0.5+1", false},
        UpdateCase{"PreReleaseOfNext", "1.0.6-rc.1", "1.0.5", true},
        UpdateCase{"PreReleaseOfRunning", "1.0.5-rc.1", "1.0.5", false},
        UpdateCase{"ReleaseAfterItsPreRelease", "1.0.5", "1.0.5-rc.2", true},
        UpdateCase{"InvalidCandidate", "v1.0.6", "1.0.5", false}, UpdateCase{"EmptyCandidate", "", "1.0.5", false},
        UpdateCase{"InvalidRunning", "1.0.6", "1.0", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere
