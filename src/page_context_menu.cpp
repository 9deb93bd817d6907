/*
 * Builds the right-click menu for what was clicked and carries out some of its entries.
 * context_menu collects sections for spelling, links, images, editing, spelling languages and
 * developer tools; each is empty when it does not apply, and joined puts separators between the
 * rest. Standard entries carry their action with them, while the plain and check entries come back
 * by id to handle_context_entry. That makes the ids a contract between the builders and the
 * handler: changing one means changing both.
 */
#include "page_context_menu.h"

#include "config.h"
#include "links.h"
#include "ports/log.h"
#include "menu_bar.h"
#include "ports/app.h"
#include "text.h"
#include "url.h"

#include <cassert>
#include <cctype>

namespace quillmere {
namespace {

using platform::ContextInfo;

constexpr std::string_view kSuggestionPrefix = "spell_suggestion_";
constexpr std::string_view kLanguagePrefix = "spell_lang:";

// Every entry's label by its id, in English and in German.
struct Label {
    std::string_view id;
    std::string_view english;
    std::string_view german;
};

// An entry made through label needs a row here. Suggestions and spelling languages have none, as
// their labels come from the click and from the language options.
constexpr Label kLabels[] = {
    {"undo", "Undo", "R\u00fcckg\u00e4ngig"},
    {"redo", "Redo", "Wiederholen"},
    {"cut", "Cut", "Ausschneiden"},
    {"copy", "Copy", "Kopieren"},
    {"paste", "Paste", "Einf\u00fcgen"},
    {"select_all", "Select All", "Alles ausw\u00e4hlen"},
    {"copy_link", "Copy Link Address", "Linkadresse kopieren"},
    {"open_link", "Open in Browser", "Im Browser \u00f6ffnen"},
    {"copy_image", "Copy Image", "Bild kopieren"},
    {"no_suggestions", "No Suggestions", "Keine Vorschl\u00e4ge"},
    {"add_to_dictionary", "Add to Dictionary", "Zum W\u00f6rterbuch hinzuf\u00fcgen"},
    {"spell_languages", "Spelling Languages", "Rechtschreibsprachen"},
    {"inspect", "Inspect", "Untersuchen"},
};

// An id without a row stops a build with assertions; elsewhere the id itself becomes the label, so
// the entry still shows.
std::string label(std::string_view id, MenuLanguage language)
{
    for (const auto& row : kLabels)
        if (row.id == id)
            return std::string(language == MenuLanguage::German ? row.german : row.english);
    assert(false && "every entry has a label");
    return std::string(id);
}

MenuItem standard_item(std::string id, std::string label, StandardAction action, bool enabled = true)
{
    MenuItem out;
    out.kind = MenuItemKind::Standard;
    out.id = std::move(id);
    out.label = std::move(label);
    out.standard = action;
    out.enabled = enabled;
    return out;
}

// For entries with a fixed label; standard_item is used directly where the label is the user's
// text, as with suggestions.
MenuItem standard(std::string_view id, StandardAction action, MenuLanguage language, bool enabled = true)
{
    return standard_item(std::string(id), label(id, language), action, enabled);
}

MenuItem entry(std::string_view id, MenuLanguage language, bool enabled = true)
{
    auto out = menu_entry(std::string(id), label(id, language));
    out.enabled = enabled;
    return out;
}

// The menu as sections; empty ones and the separators they would leave are dropped.
std::vector<MenuItem> joined(const std::vector<std::vector<MenuItem>>& sections)
{
    std::vector<MenuItem> out;
    for (const auto& section : sections) {
        if (section.empty())
            continue;
        // A separator goes in only once something stands before it, so the menu neither starts nor
        // ends with one. With just a link and a selection the result is the two link entries, a
        // separator and Copy.
        if (!out.empty())
            out.push_back(menu_separator());
        out.insert(out.end(), section.begin(), section.end());
    }
    return out;
}

std::vector<MenuItem> spelling_section(const ContextInfo& info, MenuLanguage language)
{
    if (!info.editable || info.misspelled_word.empty())
        return {};
    std::vector<MenuItem> out;
    // The id holds only the position, such as spell_suggestion_0, and the word is in the label.
    // This keeps the words out of the logged ids.
    for (size_t i = 0; i < info.suggestions.size(); ++i)
        out.push_back(standard_item(std::string(kSuggestionPrefix) + std::to_string(i), info.suggestions[i],
            StandardAction::ReplaceMisspelling));
    // Must come before the dictionary entry is added, since it tests whether any suggestion was
    // found. The greyed entry only informs.
    if (out.empty())
        out.push_back(entry("no_suggestions", language, false));
    out.push_back(entry("add_to_dictionary", language));
    return out;
}

std::vector<MenuItem> editing_section(const ContextInfo& info, MenuLanguage language)
{
    // Text that cannot be edited offers Copy alone, and only with a selection; can_copy is not
    // consulted here. An editable field lists every editing entry and greys out those that cannot
    // be used now, so their places stay the same.
    if (!info.editable)
        return info.has_selection ? std::vector{standard("copy", StandardAction::Copy, language)}
                                  : std::vector<MenuItem>{};
    return {standard("undo", StandardAction::Undo, language, info.can_undo),
        standard("redo", StandardAction::Redo, language, info.can_redo), menu_separator(),
        standard("cut", StandardAction::Cut, language, info.can_cut),
        standard("copy", StandardAction::Copy, language, info.can_copy),
        standard("paste", StandardAction::Paste, language, info.can_paste), menu_separator(),
        standard("select_all", StandardAction::SelectAll, language, info.can_select_all)};
}

std::vector<MenuItem> languages_section(
    const ContextInfo& info, MenuLanguage language, const std::vector<SpellingOption>& languages)
{
    if (!info.editable || languages.empty())
        return {};
    auto submenu = entry("spell_languages", language);
    // Starts as a plain entry to get its id and label, then becomes the parent of the check
    // entries.
    submenu.kind = MenuItemKind::Submenu;
    for (const auto& option : languages) {
        auto check = menu_check(std::string(kLanguagePrefix) + option.code, option.name, option.on);
        // A language that is not available is still listed, but greyed out, and keeps its check
        // mark if it is on.
        check.enabled = option.available;
        submenu.items.push_back(std::move(check));
    }
    return {std::move(submenu)};
}

} // namespace

MenuLanguage menu_language(const std::vector<std::string>& ui_languages)
{
    return ui_language(ui_languages) == "de" ? MenuLanguage::German : MenuLanguage::English;
}

std::vector<MenuItem> context_menu(
    const ContextInfo& info, MenuLanguage language, const std::vector<SpellingOption>& languages, bool developer)
{
    std::vector<MenuItem> links;
    if (!info.link.isEmpty())
        links = {standard("copy_link", StandardAction::CopyLinkAddress, language), entry("open_link", language)};
    std::vector<MenuItem> images;
    if (info.image)
        images = {standard("copy_image", StandardAction::CopyImage, language)};
    std::vector<MenuItem> tools;
    if (developer)
        tools = {standard("inspect", StandardAction::InspectElement, language)};
    // The order of this list is the order on screen, with the spelling suggestions at the top.
    return joined({spelling_section(info, language), links, images, editing_section(info, language),
        languages_section(info, language, languages), tools});
}

// Calls itself for submenus, and separators get a comma like any entry. Undo, a separator and a
// languages submenu with German checked give undo,|,spell_languages(spell_lang:de*).
std::string describe_context_menu(const std::vector<MenuItem>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ",";
        if (item.kind == MenuItemKind::Separator) {
            out += "|";
            continue;
        }
        out += item.id;
        if (item.kind == MenuItemKind::Check && item.checked)
            out += "*";
        if (item.kind == MenuItemKind::Submenu)
            out += "(" + describe_context_menu(item.items) + ")";
    }
    return out;
}

platform::ContextMenu handle_context_menu(platform::App& app, const ContextInfo& info)
{
    // Comes before spelling_options is read below, so the languages in this menu are looked up
    // after the check was started.
    if (info.editable)
        start_spelling(app);
    auto items = context_menu(info, menu_language(app.ui_languages()), spelling_options(app), kDebugBuild);
    log::debug(log::target::window, "context menu: {}", describe_context_menu(items));
    // The handler keeps its own copy of info, because it runs when an entry is chosen, after this
    // call has returned. The app is held by reference and must outlive the menu.
    return {std::move(items), [&app, info](const std::string& id) { handle_context_entry(app, info, id); }};
}

// Link and word come from the click that opened the menu, not from the page as it is now. Standard
// entries have no branch here.
void handle_context_entry(platform::App& app, const ContextInfo& info, std::string_view id)
{
    if (id == "open_link") {
        open_in_browser(app, url_text(info.link));
    } else if (id == "add_to_dictionary") {
        if (auto error = app.spellcheck().add_word(info.misspelled_word))
            log::warn(log::target::spelling, "the word was not added: {}", *error);
    } else if (starts_with(id, kLanguagePrefix)) {
        // Cuts the prefix off again, so spell_lang:de switches the language with the code de.
        toggle_spell_language(app, id.substr(kLanguagePrefix.size()));
    }
}

} // namespace quillmere
