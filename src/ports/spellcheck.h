#pragma once
// The web engine's spelling check: its dictionaries, its languages and the user's own words.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class Spellcheck {
public:
    virtual ~Spellcheck() = default;

    // Whether the engine finds a dictionary for `code` ("en-US").
    [[nodiscard]] virtual bool has_dictionary(const std::string& code) = 0;
    // Checks the pages' text fields in `codes` from now on, loading their dictionaries;
    // none switches the check off.
    virtual void set_languages(const std::vector<std::string>& codes) = 0;
    // Takes `word` as correctly spelt from now on; the error text when it cannot be kept.
    virtual std::optional<std::string> add_word(const std::string& word) = 0;
    // Runs `on_focus` once, when a text field of a page first has the keyboard focus.
    virtual void on_first_edit(std::function<void()> on_focus) = 0;
};

} // namespace quillmere::platform
