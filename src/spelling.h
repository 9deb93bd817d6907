#pragma once
// Spelling while typing: the languages the shell brings dictionaries for, the user's choice
// among them (from the interface languages until the user picks, then "spellLanguages" in
// settings.json), and switching the engine's check on at the first edit only, so an idle
// shell never loads a dictionary.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr std::string_view kSpellLanguagesKey = "spellLanguages";

// The languages matching the interface languages ("de-AT" → "de-DE"), in their order,
// each once; English when none matches.
[[nodiscard]] std::vector<std::string> default_spell_languages(const std::vector<std::string>& ui_languages);

// The stored choice: a JSON array of codes, unknown ones dropped. An empty array means the
// user switched every language off; anything else that names no known language (nothing
// stored included) means the default.
[[nodiscard]] std::vector<std::string> decode_spell_languages(
    const std::optional<nlohmann::json>& stored, const std::vector<std::string>& ui_languages);

// `chosen` with `code` switched over: removed when in it, else added at the end.
[[nodiscard]] std::vector<std::string> toggle_language(std::vector<std::string> chosen, std::string_view code);

// A language as the context menu offers it.
struct SpellingOption {
    std::string code;
    std::string name;
    bool on = false;
    // Its dictionary is where the engine looks.
    bool available = true;
};

[[nodiscard]] std::vector<std::string> chosen_spell_languages(platform::App& app);
[[nodiscard]] std::vector<SpellingOption> spelling_options(platform::App& app);

// Switches the check on with the chosen languages that have a dictionary, a warning for each
// that has none; only the first call does anything.
void start_spelling(platform::App& app);
// Set-up: the check starts when a text field first has the focus.
void start_spelling_at_first_edit(platform::App& app);
// Switches `code` over for good; a check already running follows at once.
void toggle_spell_language(platform::App& app, std::string_view code);

} // namespace quillmere
