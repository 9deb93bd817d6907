#pragma once
// The shell's menu texts in GTK's notation: "&" access keys become "_" mnemonics, and shortcut
// texts ("Ctrl+Shift+I", "Ctrl+=", "F5") become accelerator strings gtk_accelerator_parse reads.

#include "ports/menu.h"

#include <string>
#include <string_view>

namespace quillmere::platform {

// "&File" → "_File", "Fish && Chips" → "Fish & Chips"; an "_" of the label stays text ("__").
[[nodiscard]] std::string gtk_mnemonic_label(std::string_view label);

// A text shown as written where GTK reads mnemonics (a dialog's button): "_" stays "_".
[[nodiscard]] std::string gtk_literal_label(std::string_view text);

// "Ctrl+Shift+I" → "<Control><Shift>i", "Ctrl+=" → "<Control>equal", "F5" → "F5"; empty for an
// empty text or one GTK has no key for.
[[nodiscard]] std::string gtk_accelerator(std::string_view shortcut);

// The desktop's usual keys of a standard entry ("Ctrl+Z" for Undo); empty for those without.
[[nodiscard]] std::string_view standard_shortcut(StandardAction action);

} // namespace quillmere::platform
