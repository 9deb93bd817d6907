/*
 * Checks which languages the spelling check uses and when they reach the checker. The language
 * functions are tested alone first: defaults from the interface languages, decoding of the stored
 * choice, and toggling. The Spelling fixture then runs the same steps on a FakeApp, with the
 * choice in settings.json and fake_spellcheck recording what it is given. A choice is saved at
 * once, but languages are handed over only after start_spelling, which the first edit triggers.
 */
#include "fake_app.h"
#include "startup.h"
#include "shared/file_store.h"
#include "spelling.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;

// Turns a list into one string, so that expectations stay short and order counts; an empty list
// gives "".
std::string joined(const std::vector<std::string>& codes)
{
    std::string out;
    for (const auto& code : codes)
        out += (out.empty() ? "" : ",") + code;
    return out;
}

TEST(SpellLanguages, DefaultsFollowTheInterfaceLanguages)
{
    struct Case {
        std::vector<std::string> ui;
        const char* expected;
    };
    // Only the language part decides, in any case and with "-" or "_": de-CH, de_AT and DE all
    // become de-DE. Order is kept and repeats collapse, so three English entries give one en-US.
    // Languages without a match, such as fr-FR, are skipped, and en-US steps in when nothing is
    // left.
    const Case cases[] = {
        {{"de-DE", "en-US"}, "de-DE,en-US"},
        {{"en-US", "de-DE"}, "en-US,de-DE"},
        {{"de-CH"}, "de-DE"},
        {{"de_AT"}, "de-DE"},
        {{"DE"}, "de-DE"},
        {{"en-GB", "en-US", "en"}, "en-US"},
        {{"fr-FR", "de"}, "de-DE"},
        {{"fr-FR"}, "en-US"},
        {{"C"}, "en-US"},
        {{}, "en-US"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(default_spell_languages(c.ui)), c.expected) << joined(c.ui);
}

TEST(SpellLanguages, StoredChoice)
{
    const std::vector<std::string> ui{"de-DE"};
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;
        const char* expected;
    };
    // An empty array is a real choice and stays empty, while an array of unknown codes or a value
    // of another type falls back to the defaults for `ui`. The brackets matter: json{"en-US"}
    // builds an array with one entry, json("en-US") a plain string.
    const Case cases[] = {
        {"nothing stored", std::nullopt, "de-DE"},
        {"all switched off", nlohmann::json::array(), ""},
        {"one", nlohmann::json{"en-US"}, "en-US"},
        {"order kept, repeats dropped", nlohmann::json{"en-US", "de-DE", "en-US"}, "en-US,de-DE"},
        {"unknown codes dropped", nlohmann::json{"xx-YY", "en-US", 7, nullptr}, "en-US"},
        {"only unknown codes", nlohmann::json{"xx-YY"}, "de-DE"},
        {"a string", nlohmann::json("en-US"), "de-DE"},
        {"an object", nlohmann::json{{"en-US", true}}, "de-DE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(decode_spell_languages(c.stored, ui)), c.expected) << c.name;
}

TEST(SpellLanguages, Toggle)
{
    // A new language goes to the end, and removing the last one is allowed.
    EXPECT_EQ(joined(toggle_language({"en-US"}, "de-DE")), "en-US,de-DE");
    EXPECT_EQ(joined(toggle_language({"en-US", "de-DE"}, "en-US")), "de-DE");
    EXPECT_EQ(joined(toggle_language({"en-US"}, "en-US")), "");
}

class Spelling : public ::testing::Test {
protected:
    void SetUp() override { app.make_state(); }
    // Writes the file after make_state has run, so the tests rely on the choice being read when it
    // is needed. save() returns an error, so false is success.
    void store(const nlohmann::json& value)
    {
        platform::FileStore file(dir.path() + "/settings.json");
        file.set(kSpellLanguagesKey, value);
        ASSERT_FALSE(file.save());
    }
    // Opens the file anew each time to see what was really saved; null means no choice, unlike the
    // empty array for "all off".
    [[nodiscard]] nlohmann::json stored() const
    {
        return platform::FileStore(dir.path() + "/settings.json").get(kSpellLanguagesKey).value_or(nullptr);
    }
    // One entry per handover to the checker, so an empty outer list means that nothing was loaded.
    [[nodiscard]] const std::vector<std::vector<std::string>>& set() const { return app.fake_spellcheck.languages_set; }
    testing::TempDir dir; // before the app, which keeps its settings there
    FakeApp app{FakeApp::example_config(), dir.path()};
};

TEST_F(Spelling, StartsOnceWithTheChosenLanguagesThatHaveDictionaries)
{
    LogCapture log;
    store({"de-DE", "en-US"});
    app.fake_spellcheck.dictionaries = {"en-US"};
    // The second call must neither hand the languages over again nor repeat the warning.
    start_spelling(app);
    start_spelling(app);
    EXPECT_EQ(set(), (std::vector<std::vector<std::string>>{{"en-US"}}));
    EXPECT_EQ(log.count("WARN quillmere_desktop_lib::spelling: no dictionary for de-DE, that language stays off"), 1u);
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::spelling: checking en-US"));
}

TEST_F(Spelling, NothingLoadsBeforeTheFirstEdit)
{
    ASSERT_FALSE(setup(app, {"quillmere-desktop"}, false));
    ASSERT_TRUE(app.context_menu);
    ASSERT_TRUE(app.fake_spellcheck.first_edit);
    EXPECT_TRUE(set().empty());
    // A menu outside any field loads nothing either.
    (void)app.context_menu({});
    EXPECT_TRUE(set().empty());
    app.fake_spellcheck.first_edit();
    EXPECT_EQ(set(), (std::vector<std::vector<std::string>>{{"en-US"}}));
}

TEST_F(Spelling, ChoiceIsSavedAndARunningCheckFollows)
{
    LogCapture log;
    // With nothing stored, the toggle starts from the default en-US and saves the full list, not
    // just the added language.
    toggle_spell_language(app, "de-DE");
    EXPECT_EQ(stored(), nlohmann::json({"en-US", "de-DE"}));
    EXPECT_TRUE(set().empty()) << "a choice alone loads no dictionary";

    start_spelling(app);
    // Now that the check runs, the toggle saves and hands over the remaining languages, which adds
    // the second entry.
    toggle_spell_language(app, "en-US");
    EXPECT_EQ(stored(), nlohmann::json({"de-DE"}));
    EXPECT_EQ(set(), (std::vector<std::vector<std::string>>{{"en-US", "de-DE"}, {"de-DE"}}));

    toggle_spell_language(app, "de-DE");
    EXPECT_EQ(stored(), nlohmann::json::array());
    EXPECT_EQ(set().back(), std::vector<std::string>{});
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::spelling: checking nothing"));

    // An unknown code is only logged; the saved choice stays as it was.
    toggle_spell_language(app, "fr-FR");
    EXPECT_EQ(stored(), nlohmann::json::array());
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::spelling: unknown language fr-FR"));
}

TEST_F(Spelling, EverythingSwitchedOffStaysOffAfterARestart)
{
    store(nlohmann::json::array());
    start_spelling(app);
    // One handover with an empty list: the check did start, but did not fall back to the defaults.
    EXPECT_EQ(set(), (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(Spelling, OptionsShowTheChoiceAndWhatHasADictionary)
{
    // en-US is chosen but has no dictionary, so it is listed as off and unavailable.
    store({"en-US", "de-DE"});
    app.fake_spellcheck.dictionaries = {"de-DE"};
    const auto options = spelling_options(app);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].code, "en-US");
    EXPECT_FALSE(options[0].on);
    EXPECT_FALSE(options[0].available);
    EXPECT_EQ(options[1].code, "de-DE");
    EXPECT_EQ(options[1].name, "Deutsch (Deutschland)");
    EXPECT_TRUE(options[1].on);
    EXPECT_TRUE(options[1].available);
}

} // namespace
} // namespace quillmere
