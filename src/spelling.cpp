/*
 * Keeps the user's spell-check languages in the settings store and gives the engine those it has
 * dictionaries for. The menu's options, the start of the check and each toggle read the choice
 * through chosen_spell_languages, which falls back to the interface languages; no copy is held in
 * memory here. A toggle made before the check starts is only saved, and start_spelling picks it up
 * from the store later.
 */
#include "spelling.h"

#include "ports/log.h"
#include "ports/app.h"
#include "module_state.h"
#include "ports/store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

namespace quillmere {
namespace {

struct SpellingState {
    // Set once when the spelling check is first switched on, never cleared.
    std::atomic<bool> started{false};
};

struct SpellLanguage {
    std::string_view code;
    // In the language itself, the same whatever the interface language.
    std::string_view name;
};

// The languages the shell brings dictionaries for, in the menu's order.
constexpr std::array kLanguages{
    SpellLanguage{"en-US", "English (United States)"},
    SpellLanguage{"de-DE", "Deutsch (Deutschland)"},
};

// "de" of "de-AT", "de_CH" or "DE".
std::string primary_subtag(std::string_view tag)
{
    // Without a separator find_first_of gives npos and substr takes the whole tag, so "DE" ends up
    // as "de".
    std::string out(tag.substr(0, tag.find_first_of("-_")));
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The match is exact: "de-DE" is found, "de" and "de-de" are not. The pointer goes into the
// constant table, so it stays valid.
const SpellLanguage* find_language(std::string_view code)
{
    const auto it = std::find_if(kLanguages.begin(), kLanguages.end(), [&](const auto& l) { return l.code == code; });
    return it == kLanguages.end() ? nullptr : &*it;
}

bool contains(const std::vector<std::string>& codes, std::string_view code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A failure is only logged and not reported back, so a running check still follows a choice that
// could not be saved.
void save_choice(platform::App& app, const std::vector<std::string>& chosen)
{
    auto store = app.open_store(kSettingsFile);
    if (!store) {
        log::warn(log::target::spelling, "languages not saved: no settings store");
        return;
    }
    store->set(kSpellLanguagesKey, chosen);
    if (auto error = store->save())
        log::warn(log::target::spelling, "languages not saved: {}", *error);
}

std::string joined(const std::vector<std::string>& codes)
{
    std::string out;
    for (const auto& code : codes)
        out += (out.empty() ? "" : ",") + code;
    return out.empty() ? "nothing" : out;
}

// Hands the engine the chosen languages it has dictionaries for.
void apply(platform::App& app, const std::vector<std::string>& chosen, bool warn_missing)
{
    // A language without a dictionary is left out here but stays in the stored choice. An empty
    // list is handed over too, which is how switching off the last language reaches the engine.
    std::vector<std::string> usable;
    for (const auto& code : chosen) {
        if (app.spellcheck().has_dictionary(code))
            usable.push_back(code);
        else if (warn_missing)
            log::warn(log::target::spelling, "no dictionary for {}, that language stays off", code);
    }
    app.spellcheck().set_languages(usable);
    log::info(log::target::spelling, "checking {}", joined(usable));
}

} // namespace

std::vector<std::string> default_spell_languages(const std::vector<std::string>& ui_languages)
{
    // The interface languages set the order: "de-AT", "fr-FR", "en-GB" give "de-DE", "en-US", and
    // a further "de-CH" adds nothing.
    std::vector<std::string> out;
    for (const auto& tag : ui_languages) {
        const auto primary = primary_subtag(tag);
        for (const auto& language : kLanguages)
            if (primary_subtag(language.code) == primary && !contains(out, language.code))
                out.emplace_back(language.code);
    }
    // The first table entry doubles as the fallback, so reordering kLanguages changes the default
    // as well as the menu.
    if (out.empty())
        out.emplace_back(kLanguages.front().code);
    return out;
}

std::vector<std::string> decode_spell_languages(
    const std::optional<nlohmann::json>& stored, const std::vector<std::string>& ui_languages)
{
    if (!stored || !stored->is_array())
        return default_spell_languages(ui_languages);
    // Has to come before the filter: an empty array is a choice, while a list that only becomes
    // empty by filtering, such as ["xx"], means the default.
    if (stored->empty())
        return {};
    std::vector<std::string> out;
    // is_string goes first because get<std::string> throws on other types; ["de-DE", 5, "de-DE"]
    // gives just "de-DE".
    for (const auto& value : *stored)
        if (value.is_string() && find_language(value.get<std::string>()) && !contains(out, value.get<std::string>()))
            out.push_back(value.get<std::string>());
    return out.empty() ? default_spell_languages(ui_languages) : out;
}

std::vector<std::string> toggle_language(std::vector<std::string> chosen, std::string_view code)
{
    const auto it = std::find(chosen.begin(), chosen.end(), code);
    if (it != chosen.end())
        chosen.erase(it);
    else
        chosen.emplace_back(code);
    return chosen;
}

std::vector<std::string> chosen_spell_languages(platform::App& app)
{
    const auto store = app.open_store(kSettingsFile);
    return decode_spell_languages(store ? store->get(kSpellLanguagesKey) : std::nullopt, app.ui_languages());
}

std::vector<SpellingOption> spelling_options(platform::App& app)
{
    const auto chosen = chosen_spell_languages(app);
    std::vector<SpellingOption> out;
    for (const auto& language : kLanguages) {
        const std::string code(language.code);
        const bool available = app.spellcheck().has_dictionary(code);
        // A chosen language whose dictionary is missing shows as off, although the stored choice
        // still has it.
        out.push_back({code, std::string(language.name), available && contains(chosen, code), available});
    }
    return out;
}

void start_spelling(platform::App& app)
{
    // exchange tests and sets the flag in one step, so of two calls at the same time only one goes
    // on to apply.
    auto* state = state_of<SpellingState>(app);
    if (!state || state->started.exchange(true))
        return;
    apply(app, chosen_spell_languages(app), true);
}

void start_spelling_at_first_edit(platform::App& app)
{
    app.spellcheck().on_first_edit([&app] { start_spelling(app); });
}

void toggle_spell_language(platform::App& app, std::string_view code)
{
    if (!find_language(code)) {
        log::warn(log::target::spelling, "unknown language {}", code);
        return;
    }
    // Starts from the choice in effect, defaults included: with nothing stored and a German
    // interface, toggling "en-US" saves "de-DE", "en-US", and from then on the interface languages
    // no longer count.
    const auto chosen = toggle_language(chosen_spell_languages(app), code);
    save_choice(app, chosen);
    const auto* state = state_of<SpellingState>(app);
    if (state && state->started)
        apply(app, chosen, false);
}

} // namespace quillmere
