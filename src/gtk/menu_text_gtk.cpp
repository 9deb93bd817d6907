/*
 * Rewrites labels character by character and shortcut texts piece by piece into GTK's syntax.
 * gtk_accelerator peels modifiers off the front through kModifiers and hands the rest to key_name;
 * if either lookup fails the whole result is empty, so no half-translated accelerator comes out.
 * standard_shortcut answers in the notation gtk_accelerator takes as input. The functions share
 * only constant tables and keep no state.
 */
#include "gtk/menu_text_gtk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quillmere::platform {
namespace {

// The keys a shortcut text names by their character, as GDK names them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kKeyNames{{
    {"=", "equal"},
    {"-", "minus"},
    {"+", "plus"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {"\\", "backslash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"`", "grave"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"Esc", "Escape"},
    {"Del", "Delete"},
    {"Ins", "Insert"},
    {"PgUp", "Page_Up"},
    {"PgDown", "Page_Down"},
    {"Enter", "Return"},
    {"Backspace", "BackSpace"},
    {"Space", "space"},
}};

// Looked up with lowered text, so the first column must stay lower case. Several spellings share
// "<Control>", which gtk_accelerator adds once: "Ctrl+Control+I" gives "<Control>i".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kModifiers{{
    {"ctrl", "<Control>"},
    {"cmdorctrl", "<Control>"},
    {"control", "<Control>"},
    {"shift", "<Shift>"},
    {"alt", "<Alt>"},
    {"meta", "<Super>"},
}};

std::string lower(std::string_view text)
{
    std::string out(text);
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter
    // for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The key part of a shortcut in GDK's naming; empty when it names none.
std::string key_name(std::string_view key)
{
    for (const auto& [text, name] : kKeyNames)
        if (lower(key) == lower(text))
            return std::string(name);
    // From here on key[0] is read, so the key must not be empty; gtk_accelerator returns before
    // passing such a one. A lone "F" ends here as the letter "f" and does not reach the function
    // keys.
    if (key.size() == 1) {
        const auto c = static_cast<unsigned char>(key[0]);
        return std::isalnum(c) ? std::string(1, static_cast<char>(std::tolower(c))) : std::string();
    }
    // F1…F35.
    if ((key[0] == 'F' || key[0] == 'f') && key.size() <= 3
        && std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // One or two digits are left here, so stoi neither throws nor overflows. "F05" gives "F5";
        // "F0" and "F36" give nothing.
        const auto number = std::stoi(std::string(key.substr(1)));
        return number >= 1 && number <= 35 ? "F" + std::to_string(number) : std::string();
    }
    for (const std::string_view named : {"Home", "End", "Tab", "Left", "Right", "Up", "Down"})
        if (lower(key) == lower(named))
            return std::string(named);
    return {};
}

} // namespace

std::string gtk_mnemonic_label(std::string_view label)
{
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&') {
            // A trailing "&" marks nothing.
            if (i + 1 < label.size())
                out += '_';
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

std::string gtk_literal_label(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '_')
            out += '_';
        out += c;
    }
    return out;
}

std::string gtk_accelerator(std::string_view shortcut)
{
    std::string modifiers;
    std::string_view rest = shortcut;
    // Every "+" but one that is the key itself ("Ctrl++") ends a modifier.
    while (true) {
        const auto plus = rest.find('+');
        // In "Ctrl++" the first "+" is at index 4 of 6 characters, so "Ctrl" is taken and "+"
        // remains; that one is last and stays as the key. "Ctrl+" stops here too, and key_name
        // knows no key of that name.
        if (plus == std::string_view::npos || plus + 1 == rest.size())
            break;
        const auto part = lower(rest.substr(0, plus));
        const auto* found = std::find_if(
            kModifiers.begin(), kModifiers.end(), [&](const auto& modifier) { return modifier.first == part; });
        if (found == kModifiers.end())
            return {};
        if (modifiers.find(found->second) == std::string::npos)
            modifiers += found->second;
        rest = rest.substr(plus + 1);
    }
    if (rest.empty())
        return {};
    const auto key = key_name(rest);
    return key.empty() ? std::string() : modifiers + key;
}

std::string_view standard_shortcut(StandardAction action)
{
    switch (action) {
    case StandardAction::Undo:
        return "Ctrl+Z";
    case StandardAction::Redo:
        return "Ctrl+Shift+Z";
    case StandardAction::Cut:
        return "Ctrl+X";
    case StandardAction::Copy:
        return "Ctrl+C";
    case StandardAction::Paste:
        return "Ctrl+V";
    case StandardAction::SelectAll:
        return "Ctrl+A";
    default:
        return {};
    }
}

} // namespace quillmere::platform
