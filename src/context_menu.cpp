/*
 * Builds the context menu for what was clicked and carries out the entries that need the shell.
 * handle_context_menu gathers the UI language and spelling options, context_menu assembles
 * sections from them and the ContextInfo, and joined puts separators between those that have
 * entries. The returned menu keeps a copy of the ContextInfo in its callback, which passes the
 * chosen id to handle_context_entry. Ids are therefore the link between building and handling: an
 * id changed on one side must be changed on the other.
 */
#include "context_menu.h"

#include "config.h"
#include "links.h"
#include "log.h"
#include "menu.h"
#include "platform/app.h"
#include "text.h"
#include "url.h"

#include <cctype>

namespace quillmere {
namespace {

using platform::ContextInfo;

constexpr std::string_view kSuggestionPrefix = "spell_suggestion_";
// languages_section puts this before the language code and handle_context_entry cuts it off again,
// so "spell_lang:de" leads back to "de".
constexpr std::string_view kLanguagePrefix = "spell_lang:";

// Both tables below fill this by position and every field has the same type, so a label in the
// wrong place still compiles. A new field needs its text at the same position in both.
struct Labels {
    const char* undo;
    const char* redo;
    const char* cut;
    const char* copy;
    const char* paste;
    const char* select_all;
    const char* copy_link;
    const char* open_link;
    const char* copy_image;
    const char* no_suggestions;
    const char* add_to_dictionary;
    const char* spelling_languages;
    const char* inspect;
};

constexpr Labels kEnglish{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Copy Link Address",
    "Open in Browser", "Copy Image", "No Suggestions", "Add to Dictionary", "Spelling Languages", "Inspect"};
constexpr Labels kGerman{"R\u00fcckg\u00e4ngig", "Wiederholen", "Ausschneiden", "Kopieren", "Einf\u00fcgen",
    "Alles ausw\u00e4hlen", "Linkadresse kopieren", "Im Browser \u00f6ffnen", "Bild kopieren", "Keine Vorschl\u00e4ge",
    "Zum W\u00f6rterbuch hinzuf\u00fcgen", "Rechtschreibsprachen", "Untersuchen"};

MenuItem standard(std::string id, std::string label, StandardAction action, bool enabled = true)
{
    MenuItem out;
    out.kind = MenuItemKind::Standard;
    out.id = std::move(id);
    out.label = std::move(label);
    out.standard = action;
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
        // Added only in front of a later section, so the menu neither starts nor ends with a
        // separator at this level: sections {}, {a}, {}, {b, c} become a, separator, b, c.
        if (!out.empty())
            out.push_back(menu_separator());
        out.insert(out.end(), section.begin(), section.end());
    }
    return out;
}

// Needs both an editable field and a misspelled word. The suggestion's index goes into the id, so
// two suggestions become spell_suggestion_0 and spell_suggestion_1, while the label is the
// suggested word itself.
std::vector<MenuItem> spelling_section(const ContextInfo& info, const Labels& text)
{
    if (!info.editable || info.misspelled_word.empty())
        return {};
    std::vector<MenuItem> out;
    for (size_t i = 0; i < info.suggestions.size(); ++i)
        out.push_back(standard(std::string(kSuggestionPrefix) + std::to_string(i), info.suggestions[i],
            StandardAction::ReplaceMisspelling));
    // Still empty only when there were no suggestions; a disabled line says so, and the dictionary
    // entry follows in either case.
    if (out.empty()) {
        auto none = menu_entry("no_suggestions", text.no_suggestions);
        none.enabled = false;
        out.push_back(std::move(none));
    }
    out.push_back(menu_entry("add_to_dictionary", text.add_to_dictionary));
    return out;
}

std::vector<MenuItem> editing_section(const ContextInfo& info, const Labels& text)
{
    // Outside an editable field only Copy makes sense, and without a selection the section stays
    // empty so that joined drops it.
    if (!info.editable)
        return info.has_selection ? std::vector{standard("copy", text.copy, StandardAction::Copy)}
                                  : std::vector<MenuItem>{};
    // In an editable field every entry is present and the can_ flags merely disable it, so the
    // layout stays the same whatever is possible at the moment.
    return {standard("undo", text.undo, StandardAction::Undo, info.can_undo),
        standard("redo", text.redo, StandardAction::Redo, info.can_redo), menu_separator(),
        standard("cut", text.cut, StandardAction::Cut, info.can_cut),
        standard("copy", text.copy, StandardAction::Copy, info.can_copy),
        standard("paste", text.paste, StandardAction::Paste, info.can_paste), menu_separator(),
        standard("select_all", text.select_all, StandardAction::SelectAll, info.can_select_all)};
}

std::vector<MenuItem> languages_section(
    const ContextInfo& info, const Labels& text, const std::vector<SpellingOption>& languages)
{
    if (!info.editable || languages.empty())
        return {};
    MenuItem submenu;
    submenu.kind = MenuItemKind::Submenu;
    submenu.id = "spell_languages";
    submenu.label = text.spelling_languages;
    for (const auto& language : languages) {
        auto entry = menu_check(std::string(kLanguagePrefix) + language.code, language.name, language.on);
        // An unavailable language stays visible with its check mark but cannot be chosen.
        entry.enabled = language.available;
        submenu.items.push_back(std::move(entry));
    }
    return {std::move(submenu)};
}

} // namespace

// Only the first preferred language counts: {"de-AT", "en"} gives German, {"en-US", "de"} English.
// The size check protects the two character reads below.
MenuLanguage menu_language(const std::vector<std::string>& ui_languages)
{
    if (ui_languages.empty() || ui_languages.front().size() < 2)
        return MenuLanguage::English;
    const auto& first = ui_languages.front();
    // The casts matter because std::tolower is undefined for negative char values other than EOF.
    const bool german = std::tolower(static_cast<unsigned char>(first[0])) == 'd' &&
                        std::tolower(static_cast<unsigned char>(first[1])) == 'e';
    return german ? MenuLanguage::German : MenuLanguage::English;
}

std::vector<MenuItem> context_menu(
    const ContextInfo& info, MenuLanguage language, const std::vector<SpellingOption>& languages, bool developer)
{
    const auto& text = language == MenuLanguage::German ? kGerman : kEnglish;
    std::vector<MenuItem> links;
    if (!info.link.isEmpty())
        links = {standard("copy_link", text.copy_link, StandardAction::CopyLinkAddress),
            menu_entry("open_link", text.open_link)};
    std::vector<MenuItem> images;
    if (info.image)
        images = {standard("copy_image", text.copy_image, StandardAction::CopyImage)};
    std::vector<MenuItem> tools;
    if (developer)
        tools = {standard("inspect", text.inspect, StandardAction::InspectElement)};
    // This is the order from top to bottom.
    return joined({spelling_section(info, text), links, images, editing_section(info, text),
        languages_section(info, text, languages), tools});
}

// Gives a compact form for the log: "|" for a separator, "*" after a checked entry, and a
// submenu's entries in parentheses by recursion. An example is
// "undo,redo,|,spell_languages(spell_lang:de*,spell_lang:en)".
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
    // Runs before spelling_options is read below, and only for editable fields.
    if (info.editable)
        start_spelling(app);
    auto items = context_menu(info, menu_language(app.ui_languages()), spelling_options(app), kDebugBuild);
    log::debug(log::target::window, "context menu: {}", describe_context_menu(items));
    // The callback runs after this function has returned, so `info` is captured by copy; `app` is
    // captured by reference and must outlive the menu.
    return {std::move(items), [&app, info](const std::string& id) { handle_context_entry(app, info, id); }};
}

// Ids not matched here are ignored, among them those of the standard entries, which carry a
// StandardAction instead.
void handle_context_entry(platform::App& app, const ContextInfo& info, std::string_view id)
{
    if (id == "open_link") {
        open_in_browser(app, url_text(info.link));
    } else if (id == "add_to_dictionary") {
        if (auto error = app.spellcheck().add_word(info.misspelled_word))
            log::warn(log::target::spelling, "the word was not added: {}", *error);
    } else if (starts_with(id, kLanguagePrefix)) {
        toggle_spell_language(app, id.substr(kLanguagePrefix.size()));
    }
}

} // namespace quillmere
