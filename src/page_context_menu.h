#pragma once
// The context menu of every window's page, made to fit a messaging app: editing, links,
// images and spelling, in English or German as the start page picks; never the browser's
// page entries (source, save, back, reload), and "Inspect" only in a developer build.

#include "ports/context_menu.h"
#include "spelling.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

enum class MenuLanguage { English, German };

// German when the first interface language is, as on the start page; English otherwise.
[[nodiscard]] MenuLanguage menu_language(const std::vector<std::string>& ui_languages);

// The entries for a click on `info`; `languages` fills the "Spelling Languages" submenu of
// editable fields. Suggestions replace the misspelt word with their label.
[[nodiscard]] std::vector<platform::MenuItem> context_menu(const platform::ContextInfo& info, MenuLanguage language,
    const std::vector<SpellingOption>& languages, bool developer);

// The entries' ids for the log: "undo,redo,|,…", a submenu as "id(…)", a checked entry with "*".
// Never labels: suggestions are the user's own words.
[[nodiscard]] std::string describe_context_menu(const std::vector<platform::MenuItem>& items);

// The menu the shell shows for a click: built, logged, and with the handler of its entries.
// A click in an editable field switches the spelling check on, if it is not yet.
[[nodiscard]] platform::ContextMenu handle_context_menu(platform::App& app, const platform::ContextInfo& info);

// Carries out the entry `id` of the menu made for `info`; unknown ids do nothing.
void handle_context_entry(platform::App& app, const platform::ContextInfo& info, std::string_view id);

} // namespace quillmere
