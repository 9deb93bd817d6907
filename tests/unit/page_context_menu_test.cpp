/*
 * Builds context menus from hand-made descriptions of a click, compares them as compact text, then
 * activates entries against a fake app. Small builders compose a ContextInfo; ids() passes it
 * through context_menu() and describe_context_menu(), while labels() and entry() reach what that
 * text leaves out, such as wording and disabled entries. The fixture tests go through
 * handle_context_menu() and handle_context_entry() and read the outcome from the fake's records,
 * the captured log and the settings file.
 */
#include "page_context_menu.h"
#include "fake_app.h"
#include "shared/file_store.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using platform::ContextInfo;
using platform::MenuItem;
using platform::MenuItemKind;
using platform::StandardAction;
using testing::FakeApp;
using testing::LogCapture;

// The last two fields are checked and enabled, in that order: en-US is on, de-DE is offered but
// off. The tests that compare with kField rely on exactly this pair.
const std::vector<SpellingOption> kLanguages{
    {"en-US", "English (United States)", true, true}, {"de-DE", "Deutsch (Deutschland)", false, true}};
// The text for an editable field with kLanguages: "|" is a separator, parentheses hold a submenu's
// entries, and "*" follows a checked one.
constexpr const char* kField
    = "undo,redo,|,cut,copy,paste,|,select_all,|,spell_languages(spell_lang:en-US*,spell_lang:de-DE)";

ContextInfo field()
{
    ContextInfo info;
    info.editable = true;
    return info;
}

ContextInfo misspelt(std::vector<std::string> suggestions)
{
    auto info = field();
    info.misspelled_word = "wrnog";
    info.suggestions = std::move(suggestions);
    return info;
}

ContextInfo on_link(ContextInfo info = {})
{
    info.link = QUrl("https://example.com/a?b=1");
    return info;
}

// Works on a copy and returns it, so calls nest: with(with({}, &ContextInfo::image),
// &ContextInfo::has_selection) has both flags set. It can turn a flag on but not off.
ContextInfo with(ContextInfo info, bool ContextInfo::*flag)
{
    info.*flag = true;
    return info;
}

std::string ids(const ContextInfo& info, bool developer = false)
{
    return describe_context_menu(context_menu(info, MenuLanguage::English, kLanguages, developer));
}

// Every entry as "id=label", submenus' entries included, disabled ones marked "(off)".
std::string labels(const std::vector<MenuItem>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (item.kind == MenuItemKind::Separator)
            continue;
        out += item.id + "=" + item.label + (item.enabled ? "" : "(off)") + "\n";
        if (item.kind == MenuItemKind::Submenu)
            out += labels(item.items);
    }
    return out;
}

// Searches the top level only; entries of a submenu are reached through its items. The reference
// points into the caller's vector, which must outlive its use.
const MenuItem& entry(const std::vector<MenuItem>& items, std::string_view id)
{
    for (const auto& item : items)
        if (item.id == id)
            return item;
    // Static, so that the reference stays valid after the return. ADD_FAILURE() does not stop the
    // test, which goes on with this default item.
    static const MenuItem none;
    ADD_FAILURE() << "no entry " << id;
    return none;
}

TEST(ContextMenu, EntriesFollowWhatWasClicked)
{
    struct Case {
        const char* name;
        ContextInfo info;
        bool developer;
        std::string expected;
    };
    // Groups come in a fixed order with one separator between those present, so a selected linked
    // image gives links, image, copy and two separators. In a field the standard copy entry
    // already serves a selection, hence the expected text is the same with and without one.
    const Case cases[] = {
        {"plain page", {}, false, ""},
        {"selection", with({}, &ContextInfo::has_selection), false, "copy"},
        {"link", on_link(), false, "copy_link,open_link"},
        {"image", with({}, &ContextInfo::image), false, "copy_image"},
        {"selected linked image", on_link(with(with({}, &ContextInfo::image), &ContextInfo::has_selection)), false,
            "copy_link,open_link,|,copy_image,|,copy"},
        {"field", field(), false, kField},
        {"selection in a field copies once", with(field(), &ContextInfo::has_selection), false, kField},
        {"link in a field", on_link(field()), false, std::string("copy_link,open_link,|,") + kField},
        {"misspelt word", misspelt({"wrong", "wring"}), false,
            std::string("spell_suggestion_0,spell_suggestion_1,add_to_dictionary,|,") + kField},
        {"misspelt word without suggestions", misspelt({}), false,
            std::string("no_suggestions,add_to_dictionary,|,") + kField},
        {"flagged outside a field",
            [] {
                auto info = misspelt({"wrong"});
                info.editable = false;
                return info;
            }(),
            false, ""},
        {"developer build, plain page", {}, true, "inspect"},
        {"developer build, link", on_link(), true, "copy_link,open_link,|,inspect"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.info, c.developer), c.expected) << c.name;
}

TEST(ContextMenu, PageEntriesOfABrowserNeverAppear)
{
    // Link, misspelt word, image, selection and developer build all at once. The search below
    // matches substrings, so an id that merely contains "back" or "reload" would fail as well.
    auto everything = on_link(misspelt({"wrong"}));
    everything.image = true;
    everything.has_selection = true;
    const auto text = ids(everything, true);
    for (const char* id : {"back", "forward", "reload", "view_source", "save_page"})
        EXPECT_EQ(text.find(id), std::string::npos) << id;
}

TEST(ContextMenu, FieldEntriesFollowWhatTheFieldAllows)
{
    // Only undo and paste are allowed. The other entries must still be in the menu but disabled,
    // which the describing text does not show.
    auto info = field();
    info.can_undo = true;
    info.can_paste = true;
    const auto items = context_menu(info, MenuLanguage::English, kLanguages, false);
    struct Case {
        const char* id;
        StandardAction action;
        bool enabled;
    };
    for (const auto& c : {Case{"undo", StandardAction::Undo, true}, Case{"redo", StandardAction::Redo, false},
             Case{"cut", StandardAction::Cut, false}, Case{"copy", StandardAction::Copy, false},
             Case{"paste", StandardAction::Paste, true}, Case{"select_all", StandardAction::SelectAll, false}}) {
        const auto& item = entry(items, c.id);
        EXPECT_EQ(item.kind, MenuItemKind::Standard) << c.id;
        EXPECT_EQ(item.standard, c.action) << c.id;
        EXPECT_EQ(item.enabled, c.enabled) << c.id;
    }
}

TEST(ContextMenu, SuggestionsReplaceTheWordWithTheirLabel)
{
    // The id only numbers a suggestion; the replacement text is the label. It must therefore hold
    // the word unchanged: "R&D" keeps its ampersand, which Qt menus would otherwise read as a
    // mnemonic mark.
    const auto items = context_menu(misspelt({"wrong", "R&D"}), MenuLanguage::English, kLanguages, false);
    for (const auto& [id, label] : {std::pair{"spell_suggestion_0", "wrong"}, std::pair{"spell_suggestion_1", "R&D"}}) {
        EXPECT_EQ(entry(items, id).standard, StandardAction::ReplaceMisspelling) << id;
        EXPECT_EQ(entry(items, id).label, label) << id;
    }
    EXPECT_EQ(entry(items, "add_to_dictionary").kind, MenuItemKind::Entry);
    EXPECT_FALSE(entry(context_menu(misspelt({}), MenuLanguage::English, kLanguages, false), "no_suggestions").enabled);
}

TEST(ContextMenu, LanguagesAreCheckEntriesOfTheirSubmenu)
{
    const std::vector<SpellingOption> options{
        {"en-US", "English (United States)", false, false}, {"de-DE", "Deutsch (Deutschland)", true, true}};
    const auto items = context_menu(field(), MenuLanguage::English, options, false);
    const auto& submenu = entry(items, "spell_languages");
    // ASSERT rather than EXPECT: indexing the items below would be undefined if the submenu were
    // missing or short.
    ASSERT_EQ(submenu.kind, MenuItemKind::Submenu);
    ASSERT_EQ(submenu.items.size(), 2u);
    EXPECT_EQ(submenu.items[0].kind, MenuItemKind::Check);
    EXPECT_FALSE(submenu.items[0].checked);
    EXPECT_FALSE(submenu.items[0].enabled); // no dictionary
    EXPECT_TRUE(submenu.items[1].checked);
    EXPECT_TRUE(submenu.items[1].enabled);
    EXPECT_EQ(describe_context_menu(items),
        "undo,redo,|,cut,copy,paste,|,select_all,|,spell_languages(spell_lang:en-US,spell_lang:de-DE*)");
}

TEST(ContextMenu, LabelsInEnglishAndGerman)
{
    // No suggestions, so that the disabled placeholder is among the labels; none of the can_ flags
    // is set, so the editing entries show as off.
    auto everything = on_link(misspelt({}));
    everything.image = true;
    const auto english = context_menu(everything, MenuLanguage::English, kLanguages, true);
    const auto german = context_menu(everything, MenuLanguage::German, kLanguages, true);
    EXPECT_EQ(labels(english),
        "no_suggestions=No Suggestions(off)\n"
        "add_to_dictionary=Add to Dictionary\n"
        "copy_link=Copy Link Address\n"
        "open_link=Open in Browser\n"
        "copy_image=Copy Image\n"
        "undo=Undo(off)\nredo=Redo(off)\ncut=Cut(off)\ncopy=Copy(off)\npaste=Paste(off)\n"
        "select_all=Select All(off)\n"
        "spell_languages=Spelling Languages\n"
        "spell_lang:en-US=English (United States)\n"
        "spell_lang:de-DE=Deutsch (Deutschland)\n"
        "inspect=Inspect\n");
    // Only the fixed wording is translated. The language names come from the options and read the
    // same in both menus.
    EXPECT_EQ(labels(german),
        "no_suggestions=Keine Vorschläge(off)\n"
        "add_to_dictionary=Zum Wörterbuch hinzufügen\n"
        "copy_link=Linkadresse kopieren\n"
        "open_link=Im Browser öffnen\n"
        "copy_image=Bild kopieren\n"
        "undo=Rückgängig(off)\nredo=Wiederholen(off)\ncut=Ausschneiden(off)\ncopy=Kopieren(off)\n"
        "paste=Einfügen(off)\nselect_all=Alles auswählen(off)\n"
        "spell_languages=Rechtschreibsprachen\n"
        "spell_lang:en-US=English (United States)\n"
        "spell_lang:de-DE=Deutsch (Deutschland)\n"
        "inspect=Untersuchen\n");
}

TEST(MenuLanguage, FirstInterfaceLanguageDecidesAsOnTheStartPage)
{
    struct Case {
        std::vector<std::string> ui;
        MenuLanguage expected;
    };
    // Only the first entry counts, and letter case and region do not: "DE-at" is German, while
    // "fr-FR" before "de-DE" gives English. A single letter and an empty list fall back to English
    // too.
    const Case cases[] = {
        {{"de-DE"}, MenuLanguage::German},
        {{"de"}, MenuLanguage::German},
        {{"DE-at", "en-US"}, MenuLanguage::German},
        {{"en-US", "de-DE"}, MenuLanguage::English},
        {{"fr-FR", "de-DE"}, MenuLanguage::English},
        {{"C"}, MenuLanguage::English},
        {{"d"}, MenuLanguage::English},
        {{}, MenuLanguage::English},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menu_language(c.ui), c.expected) << (c.ui.empty() ? "(none)" : c.ui.front());
}

class ContextMenuHandling : public ::testing::Test {
protected:
    void SetUp() override { app.make_state(); }
    // Reads the file through a new FileStore, so a test sees what reached the disk. An absent key
    // comes back as null.
    [[nodiscard]] nlohmann::json stored() const
    {
        return platform::FileStore(dir.path() + "/settings.json").get(kSpellLanguagesKey).value_or(nullptr);
    }
    testing::TempDir dir; // before the app, which keeps its settings there
    FakeApp app{FakeApp::example_config(), dir.path()};
};

TEST_F(ContextMenuHandling, LogsEntryIdsAndAFieldStartsTheCheck)
{
    LogCapture log;
    // A link outside a field must leave the spelling checker alone; only the field further down
    // sets its languages.
    const auto page = handle_context_menu(app, on_link());
    EXPECT_TRUE(log.contains("DEBUG quillmere_desktop_lib::window: context menu: copy_link,open_link"));
    EXPECT_TRUE(app.fake_spellcheck.languages_set.empty());

    // The regional variants map to the dictionaries at hand, de-CH to de-DE and en-GB to en-US, in
    // the same order. German being first also makes the menu German.
    app.languages = {"de-CH", "en-GB"};
    const auto menu = handle_context_menu(app, misspelt({"wrong"}));
    EXPECT_EQ(app.fake_spellcheck.languages_set, (std::vector<std::vector<std::string>>{{"de-DE", "en-US"}}));
    EXPECT_EQ(entry(menu.items, "undo").label, "Rückgängig");
    // Suggestions are the user's words: never in the log.
    EXPECT_FALSE(log.contains("wrong"));
    EXPECT_TRUE(log.contains("context menu: spell_suggestion_0,add_to_dictionary,|,undo,"));
}

TEST_F(ContextMenuHandling, EntriesOpenTheLinkAddTheWordAndSwitchLanguages)
{
    auto info = on_link(misspelt({"wrong"}));
    auto menu = handle_context_menu(app, info);
    menu.on_activate("open_link");
    EXPECT_EQ(app.opened, (std::vector<std::string>{"https://example.com/a?b=1"}));

    menu.on_activate("add_to_dictionary");
    EXPECT_EQ(app.fake_spellcheck.words, (std::vector<std::string>{"wrnog"}));

    // Choosing an unchecked language adds it after en-US instead of replacing it, and the same
    // list goes to the settings and to the checker.
    menu.on_activate("spell_lang:de-DE");
    EXPECT_EQ(stored(), nlohmann::json({"en-US", "de-DE"}));
    EXPECT_EQ(app.fake_spellcheck.languages_set.back(), (std::vector<std::string>{"en-US", "de-DE"}));

    // A javascript: link never leaves the page.
    handle_context_entry(
        app,
        [] {
            ContextInfo bad;
            bad.link = QUrl("javascript:alert(1)");
            return bad;
        }(),
        "open_link");
    EXPECT_EQ(app.opened.size(), 1u);
}

TEST_F(ContextMenuHandling, AWordThatCannotBeAddedIsLogged)
{
    LogCapture log;
    // The fake refuses the word with this text, which must turn up in the warning.
    app.fake_spellcheck.add_error = "disk full";
    handle_context_entry(app, misspelt({}), "add_to_dictionary");
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::spelling: the word was not added: disk full"));
}

} // namespace
} // namespace quillmere
